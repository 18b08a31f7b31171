// State of the Linux backend of the messages area; not for use outside it.
//
// Locks, always taken in this order and never the other way round:
//   1. WaitLock()        signal states of events and threads, waiter lists
//   2. ThreadState::mutex  one thread's queues, suspend count, wake counter
// The window registry has its own lock, which is never held while another
// of these is taken. No lock is held while a window procedure, a kill
// listener or a GLib call that may dispatch runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messages/Internal.h"

typedef struct _GSource GSource;

namespace qorv::platform::detail {

using Clock = std::chrono::steady_clock;

// Short waits by looking instead of sleeping, for answers that usually
// come within microseconds (a sent message's, the next block's message):
// looks at Ready, pausing the processor between looks, for up to Limit.
// True once Ready holds. On a single processor nothing is gained by
// looking, and Ready is looked at once.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
bool MoreThanOneProcessor();
template <class Ready>
bool SpinUntil(Clock::duration limit, Ready ready) {
  if (ready()) return true;
  if (!MoreThanOneProcessor()) return false;
  const Clock::time_point end = Clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    CpuRelax();
    if (ready()) return true;
    if ((i & 31) == 0 && Clock::now() >= end) return false;
  }
}

// How long one kind of look may last, learnt from how the last ones ended.
// A look pays only while the other thread runs on another core at the same
// moment; on a machine whose cores are taken by other work it burns the
// very time slice that thread waits for. So a look that finds its answer
// doubles the next one's length (up to Most), a look that runs out cuts it
// to a quarter, and below Most / 32 looking stops: it goes on only while
// more than two looks in three succeed. While stopped, every kProbeEvery-th
// wait looks for Most / 8 once, so that looking comes back when the machine
// is free again. One per thread and kind, used by that thread alone; the
// counts may be read by any thread.
class LookBudget {
public:
  static constexpr unsigned kProbeEvery = 32;
  explicit LookBudget(Clock::duration most) : most_(most), current_(most) {}
  LookBudget(const LookBudget&) = delete;
  LookBudget& operator=(const LookBudget&) = delete;

  // The next look's length; zero for no look.
  Clock::duration Next() {
    if (current_ > Clock::duration::zero()) return current_;
    if (++sinceProbe_ < kProbeEvery) return Clock::duration::zero();
    sinceProbe_ = 0;
    return most_ / 8;
  }
  void Found() {
    current_ = current_ == Clock::duration::zero() ? most_ / 8 : std::min(current_ * 2, most_);
    found_.fetch_add(1, std::memory_order_relaxed);
  }
  void Missed() {
    current_ /= 4;
    if (current_ < most_ / 32) current_ = Clock::duration::zero();
    missed_.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint32_t FoundCount() const { return found_.load(std::memory_order_relaxed); }
  std::uint32_t MissedCount() const { return missed_.load(std::memory_order_relaxed); }

private:
  const Clock::duration most_;
  Clock::duration current_;
  unsigned sinceProbe_ = 0;
  std::atomic<std::uint32_t> found_{0};
  std::atomic<std::uint32_t> missed_{0};
};

// Looks for Ready as long as Budget allows, and tells Budget how it ended.
// An answer that is there before any look teaches nothing.
template <class Ready>
bool LookFor(LookBudget& budget, Ready ready) {
  if (ready()) return true;
  const Clock::duration limit = budget.Next();
  if (limit == Clock::duration::zero() || !MoreThanOneProcessor()) return false;
  if (SpinUntil(limit, ready)) {
    budget.Found();
    return true;
  }
  budget.Missed();
  return false;
}

// How long a sender looks for its answer at most before it sleeps, and how
// long the main thread looks for the next sent message after it delivered
// one. Then the main thread sleeps on its own wake-up, which a send ends
// with one system call, for up to kNextSentWait at a time and kBusyDispatch
// in all, before the toolkit's own events and drawing come again.
constexpr Clock::duration kSendSpin = std::chrono::microseconds(200);
constexpr Clock::duration kNextSentSpin = std::chrono::microseconds(100);
constexpr Clock::duration kNextSentWait = std::chrono::milliseconds(2);
constexpr Clock::duration kBusyDispatch = std::chrono::milliseconds(4);

struct ThreadState;

// Signal state of an event or a thread; guarded by WaitLock().
struct Waitable {
  bool signalled = false;
  bool manualReset = true;
  std::vector<ThreadState*> waiters;
};

std::mutex& WaitLock();
// Under WaitLock(): mark signalled and wake every waiter.
void SignalLocked(Waitable& waitable);

struct Window {
  std::uintptr_t id = 0;
  std::string className;
  WindowProcedure procedure;
  std::weak_ptr<ThreadState> owner;
  DWORD ownerId = 0;
  std::atomic<bool> alive{true};
  std::atomic<bool> destroying{false};
};

struct SentMessage : PendingSend {
  std::shared_ptr<Window> window;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  std::shared_ptr<ThreadState> sender;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  Clock::duration interval{};
  Clock::time_point due{};
  TIMERPROC procedure = nullptr;
};

struct ThreadState : KillState, std::enable_shared_from_this<ThreadState> {
  DWORD id = 0;
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<long> kernelId{0};
  std::atomic<bool> isMain{false};

  // Guarded by WaitLock().
  Waitable handle;
  DWORD exitCode = STILL_ACTIVE;

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t wakeCount = 0;
  // Waits on `wake` in progress: a wake with none skips the notify call.
  int waiters = 0;
  int suspendCount = 0;
  bool closed = false;  // ended or killed: takes no more messages
  std::deque<std::shared_ptr<SentMessage>> sent;
  // sent.size(), written under mutex, for a look without the lock.
  std::atomic<std::size_t> sentCount{0};
  std::deque<MSG> posted;
  std::vector<Timer> timers;

  GSource* source = nullptr;  // main thread only; attached once
  // Main thread only: set while its GLib poll may block (from the queue
  // source's prepare, before it looks at the queue, to its check), so that
  // a wake writes to the context's wake-up descriptor only then.
  std::atomic<bool> polling{false};

  // This thread's looks: for the answer to its own send, and (main thread)
  // for the next sent message after it delivered one.
  LookBudget answerLook{kSendSpin};
  LookBudget nextSentLook{kNextSentSpin};

  // Wakes the thread from whatever wait it is in (also the GLib poll of
  // the main thread). Must not be called with mutex held.
  void Wake();
  std::uint64_t WakeCount();
  // Waits until Wake() was called after WakeCount() returned seen, or until
  // the deadline.
  void WaitForWake(std::uint64_t seen, Clock::time_point deadline);
  // Waits on `wake` with mutex held by Lock until Ready holds, counted in
  // waiters.
  template <class Ready>
  void WaitLocked(std::unique_lock<std::mutex>& Lock, Ready ready) {
    ++waiters;
    wake.wait(Lock, ready);
    --waiters;
  }
};

// The calling thread's state; adopts the thread on its first call.
ThreadState& Current();
std::shared_ptr<ThreadState> CurrentShared();

// KilledCheck plus blocking while suspended.
bool Checkpoint(ThreadState& self);

// Ends the thread's part in messaging: drops queued messages (senders get
// 0), removes timers, and, when the thread itself has ended, its windows.
void CloseQueue(ThreadState& state);
void DestroyWindowsOf(ThreadState& state);

// Deadline for a timeout in milliseconds (INFINITE = none).
Clock::time_point DeadlineAfter(DWORD milliseconds);

// Queue work on the calling thread; all dispatch outside the locks.
// Delivers pending sent messages; returns how many.
int DeliverSentMessages(ThreadState& self);
bool HasInput(ThreadState& self, DWORD wakeMask);
// Nearest due time of the thread's timers (max() when none).
Clock::time_point NextTimerDue(ThreadState& self);

// MsgWaitForMultipleObjects on the thread's own queue only.
DWORD QueueOnlyWait(ThreadState& self, std::vector<std::shared_ptr<Waitable>>& objects,
                    bool waitAll, Clock::time_point deadline, DWORD wakeMask);
// MsgWaitForMultipleObjects on the main thread when GLib sources count as
// input: blocks in the context's poll without dispatching.
DWORD MainContextWait(ThreadState& self, std::vector<std::shared_ptr<Waitable>>& objects,
                      bool waitAll, Clock::time_point deadline, DWORD wakeMask);

// The main thread's GSource.
void AttachMainSource(ThreadState& state);
// Dispatches what the main queue holds right now (used by the GSource);
// returns how many sent messages it delivered.
int DispatchMainQueue(ThreadState& self);

std::shared_ptr<Window> FindWindow(HWND window);

// Kernel objects that waits accept.
class WaitableObject : public KernelObject {
public:
  virtual std::shared_ptr<Waitable> GetWaitable() const = 0;
};

class ThreadObject final : public WaitableObject {
public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
  std::shared_ptr<Waitable> GetWaitable() const override {
    return std::shared_ptr<Waitable>(state_, &state_->handle);
  }
  const std::shared_ptr<ThreadState>& State() const { return state_; }

private:
  std::shared_ptr<ThreadState> state_;
};

struct EventState {
  Waitable signal;
};

class EventObject final : public WaitableObject {
public:
  explicit EventObject(std::shared_ptr<EventState> state) : state_(std::move(state)) {}
  std::shared_ptr<Waitable> GetWaitable() const override {
    return std::shared_ptr<Waitable>(state_, &state_->signal);
  }
  const std::shared_ptr<EventState>& State() const { return state_; }

private:
  std::shared_ptr<EventState> state_;
};

// The objects behind the handles, or an empty list when one is not
// waitable.
std::vector<std::shared_ptr<Waitable>> WaitablesOf(DWORD count, const HANDLE* handles);

// One check of the objects, under WaitLock(): the index that ends the wait
// (0 for waitAll), consuming auto-reset signals, or -1.
int CheckObjectsLocked(std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll);

// Registers the calling thread as a waiter of the objects for its lifetime.
class WaiterRegistration {
public:
  WaiterRegistration(ThreadState& self, std::vector<std::shared_ptr<Waitable>>& objects);
  ~WaiterRegistration();
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
  ThreadState& self_;
  std::vector<std::shared_ptr<Waitable>>& objects_;
};

}  // namespace qorv::platform::detail
