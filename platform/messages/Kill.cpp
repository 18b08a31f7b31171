// The kill bookkeeping both backends share (see Internal.h).

#include <algorithm>

#include "platform/messages/Internal.h"

namespace qorv::platform {
namespace detail {

bool KilledCheck(KillState& self) {
  if (!self.killed.load()) return false;
  // Throwing while another exception unwinds would call std::terminate, so during unwinding the
  // caller gets true and must give up by itself.
  if (std::uncaught_exceptions() == 0) throw ThreadKilled{};
  return true;
}

// exchange returns the old flag, so only the first kill of a thread gets true; later kills see
// false.
bool MarkKilled(KillState& state) { return !state.killed.exchange(true); }

void WithdrawOutgoing(KillState& state) {
  std::lock_guard lock(state.outgoingMutex);
  // Withdraw changes only messages still Queued; one the owner already picked keeps running.
  for (auto& item : state.outgoing) item->Withdraw();
}

void RunKillListeners(KillState& state) {
  std::lock_guard lock(state.listenerMutex);
  // Set under the lock AddKillListener takes, so a listener added after this point runs at once
  // instead of waiting for a kill that already happened.
  state.listenersRan = true;
  for (auto& [id, listener] : state.listeners) {
    try {
      listener();
    } catch (...) {
      // A listener only wakes a blocked call; its failure must not stop
      // the kill or the other listeners.
    }
  }
}

OutgoingSend::OutgoingSend(KillState& self, std::shared_ptr<PendingSend> item)
    : self_(self), item_(std::move(item)) {
  std::lock_guard lock(self_.outgoingMutex);
  self_.outgoing.push_back(item_);
}

OutgoingSend::~OutgoingSend() {
  item_->Withdraw();
  std::lock_guard lock(self_.outgoingMutex);
  std::erase(self_.outgoing, item_);
}

}  // namespace detail

using namespace detail;

bool IsThreadKilledException(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ThreadKilled&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool CurrentThreadKilled() { return CurrentKillState().killed.load(); }

int AddKillListener(std::function<void()> listener) {
  KillState& self = CurrentKillState();
  std::lock_guard lock(self.listenerMutex);
  const int id = self.nextListener++;
  // The id is still used up here, so removing it later erases nothing.
  if (self.listenersRan) {
    if (listener) listener();
    return id;
  }
  self.listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveKillListener(int id) {
  KillState& self = CurrentKillState();
  std::lock_guard lock(self.listenerMutex);
  self.listeners.erase(id);
}

}  // namespace qorv::platform
