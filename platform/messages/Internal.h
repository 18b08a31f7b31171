// State of the messages area that both backends share; not for use outside
// the area.
//
// The kill of a thread is the same bookkeeping on Linux and on Windows: a
// flag the thread itself looks at in every call into the layer, the
// listeners that wake it where the layer cannot (a network read), and the
// messages it is blocked sending, which a kill withdraws before their
// owner picks them up. Each backend keeps one KillState per thread inside
// its own thread record and hands out the calling thread's through
// CurrentKillState.
//
// Locks here are leaves: no other lock of the area is taken while one of
// them is held, and no procedure runs under them except kill listeners,
// which run under listenerMutex so that RemoveKillListener can wait for
// them.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/messages/Events.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Threads.h"
#include "platform/messages/Windows.h"

namespace qorv::platform::detail {

// A message sent to a window of another thread, from the sender's side:
// Queued until the owner picks it up, then Running and Done, or Dropped
// when it will never run (withdrawn by a kill, window or owner gone).
struct PendingSend {
  enum State { Queued, Running, Done, Dropped };
  std::atomic<int> state{Queued};

  // The owner's side: false when the message was withdrawn meanwhile and
  // its procedure must not run.
  bool Pick() {
    int expected = Queued;
    return state.compare_exchange_strong(expected, Running);
  }
  // Withdraws the message unless it was picked up; true when it was.
  bool Withdraw() {
    int expected = Queued;
    return state.compare_exchange_strong(expected, Dropped);
  }
};

struct KillState {
  std::atomic<bool> killed{false};

  // Held while listeners run, so that removal waits for them.
  std::mutex listenerMutex;
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;
  bool listenersRan = false;

  // Messages this thread is blocked sending (nested sends stack up).
  std::mutex outgoingMutex;
  std::vector<std::shared_ptr<PendingSend>> outgoing;
};

// The calling thread's; each backend adopts the thread on its first call.
KillState& CurrentKillState();

// Throws ThreadKilled for a killed calling thread unless an exception is in
// flight; returns true when the caller should give up without effect.
bool KilledCheck(KillState& self);

// The parts of a kill that do not depend on the system, in this order:
// MarkKilled first (false when the thread was killed already, and the
// kill then does nothing more), then the backend's own steps (signalling
// the handle, closing the queue), then WithdrawOutgoing, so that nothing
// the thread still sends reaches a procedure after the kill returned,
// then RunKillListeners on the killing thread.
bool MarkKilled(KillState& state);
void WithdrawOutgoing(KillState& state);
void RunKillListeners(KillState& state);

// Keeps a message in the sender's outgoing list while it blocks sending it;
// on the way out, however that is, a message not picked up yet is
// withdrawn.
class OutgoingSend {
public:
  OutgoingSend(KillState& self, std::shared_ptr<PendingSend> item);
  ~OutgoingSend();
  OutgoingSend(const OutgoingSend&) = delete;
  OutgoingSend& operator=(const OutgoingSend&) = delete;

private:
  KillState& self_;
  std::shared_ptr<PendingSend> item_;
};

// Makes the calling thread the main thread (backend).
void BecomeMain();

// Hands an exception of a procedure run from the queue to the handler.
void ReportMessageException(std::exception_ptr error);
// DispatchMessage, with exceptions reported instead of thrown (ThreadKilled
// still unwinds).
void DispatchQueued(const MSG& msg);

}  // namespace qorv::platform::detail
