/*
 * Maps the thread calls onto pthreads, giving each thread a ThreadState. That state is created by
 * CreateThread or adopted on the thread's first call to Current(), and a thread-local holder keeps
 * it and finishes the thread when it goes away. CreateThread hands a StartRecord to ThreadMain.
 * ThreadMain records the kernel id, applies a stored priority, waits while suspended, runs the
 * entry and then finishes the thread. Finishing and Kill both close the queue and signal the
 * handle under WaitLock(), and only the first signal sets the exit code. Suspension is a counter
 * under the thread's mutex that Checkpoint waits on, and Wake bumps a counter so that WaitForWake
 * can tell a wake given after its caller read WakeCount().
 */
#include "platform/messages/Threads.h"

#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/messages/linux/State.h"

namespace qorv::platform {
namespace detail {
namespace {

// Ids are handed out from 1000 upwards; the main id stays 0 until the first thread adopted in
// CurrentShared claims it.
std::atomic<DWORD> g_nextThreadId{1000};
std::atomic<DWORD> g_mainThreadId{0};

// Ends the thread's part in the layer when the thread goes away, also for
// threads the layer did not start.
struct CurrentHolder {
  std::shared_ptr<ThreadState> state;
  ~CurrentHolder();
};
// ThreadMain resets this after its own FinishThread, so the destructor finishes only threads this
// layer adopted rather than started.
thread_local CurrentHolder t_current;

// The exit code is stored only while the handle is unsignalled, so a kill's exit code survives the
// later finish of the killed thread.
void FinishThread(ThreadState& state, DWORD exitCode) {
  // Windows go first, so that whoever sees the handle signalled also sees
  // them gone.
  CloseQueue(state);
  DestroyWindowsOf(state);
  std::lock_guard lock(WaitLock());
  if (!state.handle.signalled) {
    state.exitCode = exitCode;
    SignalLocked(state.handle);
  }
}

CurrentHolder::~CurrentHolder() {
  if (state) FinishThread(*state, 0);
}

// Nice values for the Windows levels; other values fall between them.
int NiceFor(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
  if (priority <= THREAD_PRIORITY_LOWEST) return 10;
  if (priority >= THREAD_PRIORITY_HIGHEST) return -10;
  return -5 * priority;
}

void ApplyPriority(ThreadState& state) {
  const long tid = state.kernelId.load();
  // Zero means the thread has not started yet; the stored priority is applied by ThreadMain once
  // the kernel id is known.
  if (tid == 0) return;
  // Raising the priority needs a privilege most users lack; the stored
  // value is what callers read back, so a refusal is not an error.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(state.priority.load()));
}

std::shared_ptr<ThreadState> NewState() {
  auto state = std::make_shared<ThreadState>();
  state->id = g_nextThreadId.fetch_add(1);
  return state;
}

struct StartRecord {
  std::shared_ptr<ThreadState> state;
  LPTHREAD_START_ROUTINE entry;
  void* parameter;
};

// The StartRecord is owned by the unique_ptr here and freed when ThreadMain returns.
void* ThreadMain(void* raw) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
  std::shared_ptr<ThreadState> state = start->state;
  t_current.state = state;
  state->kernelId.store(static_cast<long>(gettid()));
  if (state->priority.load() != THREAD_PRIORITY_NORMAL) ApplyPriority(*state);
  {
    std::unique_lock lock(state->mutex);
    // A thread created suspended waits here until resumed; a thread killed before this point skips
    // its entry and only finishes.
    state->WaitLocked(lock, [&] { return state->suspendCount == 0 || state->killed.load(); });
  }
  DWORD exitCode = 0;
  if (!state->killed.load()) {
    try {
      exitCode = start->entry(start->parameter);
    } catch (const ThreadKilled&) {
      // The handle was signalled with the kill's exit code already.
    } catch (...) {
      // An exception that leaves the entry ends with the thread.
      exitCode = THREAD_EXIT_UNHANDLED_EXCEPTION;
    }
  }
  FinishThread(*state, exitCode);
  t_current.state.reset();
  return nullptr;
}

// Null, INVALID_HANDLE_VALUE and handles of other object kinds all give null.
ThreadObject* AsThread(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<ThreadObject*>(handle);
}

void Kill(ThreadState& state, DWORD exitCode) {
  // A thread already marked killed is left alone, so a second kill changes neither the exit code
  // nor the listeners.
  if (!MarkKilled(state)) return;
  {
    // The handle is signalled before the queue is closed and the listeners run, and the listeners
    // run with no lock held.
    std::lock_guard lock(WaitLock());
    if (!state.handle.signalled) {
      state.exitCode = exitCode;
      SignalLocked(state.handle);
    }
  }
  CloseQueue(state);
  WithdrawOutgoing(state);
  RunKillListeners(state);
  // Wake comes last so that whatever wait the killed thread is in ends and it sees the kill.
  state.Wake();
}

}  // namespace

std::mutex& WaitLock() {
  // Allocated and never deleted, so the mutex outlives static destruction and stays usable by
  // thread-exit holders.
  static auto* lock = new std::mutex;
  return *lock;
}

void SignalLocked(Waitable& waitable) {
  waitable.signalled = true;
  // Each waiter's own mutex is taken inside WaitLock(), the documented lock order.
  for (ThreadState* waiter : waitable.waiters) waiter->Wake();
}

void ThreadState::Wake() {
  bool waiting;
  {
    std::lock_guard lock(mutex);
    // Counting under the mutex means a waiter that read WakeCount() before this call cannot miss
    // the wake.
    ++wakeCount;
    waiting = waiters > 0;
  }
  // A worker handing over a block per read wakes the main thread tens of
  // thousands of times a second: each system call saved here counts.
  if (waiting) wake.notify_all();
  if (isMain.load() && polling.load()) g_main_context_wakeup(nullptr);
}

std::uint64_t ThreadState::WakeCount() {
  std::lock_guard lock(mutex);
  return wakeCount;
}

void ThreadState::WaitForWake(std::uint64_t seen, Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  ++waiters;
  if (deadline == Clock::time_point::max()) {
    // Returns at once when the count already differs from seen.
    wake.wait(lock, [&] { return wakeCount != seen; });
  } else {
    wake.wait_until(lock, deadline, [&] { return wakeCount != seen; });
  }
  --waiters;
}

std::shared_ptr<ThreadState> CurrentShared() {
  if (!t_current.state) {
    auto state = NewState();
    state->kernelId.store(static_cast<long>(gettid()));
    t_current.state = state;
    DWORD none = 0;
    // The compare-exchange lets only one adopted thread become main; threads started by
    // CreateThread already have their state set and never reach this.
    if (g_mainThreadId.compare_exchange_strong(none, state->id)) {
      state->isMain.store(true);
      AttachMainSource(*state);
    }
  }
  return t_current.state;
}

ThreadState& Current() {
  if (!t_current.state) CurrentShared();
  return *t_current.state;
}

void BecomeMain() {
  ThreadState& self = Current();
  if (self.isMain.load()) return;
  // Takes the main role even when another thread holds it.
  DWORD previous = g_mainThreadId.exchange(self.id);
  (void)previous;
  self.isMain.store(true);
  AttachMainSource(self);
}

KillState& CurrentKillState() { return Current(); }

// True when the thread is killed, checked both before and after the wait while suspended.
bool Checkpoint(ThreadState& self) {
  if (KilledCheck(self)) return true;
  {
    std::unique_lock lock(self.mutex);
    self.WaitLocked(lock, [&] { return self.suspendCount == 0 || self.killed.load(); });
  }
  return KilledCheck(self);
}

Clock::time_point DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace detail

using namespace detail;

HANDLE CreateThread(void* /*security*/, std::size_t stackSize, LPTHREAD_START_ROUTINE entry,
                    void* parameter, DWORD flags, DWORD* threadId) {
  if (entry == nullptr) return nullptr;
  // The creator is adopted first, so that the new thread can never be the first adoption.
  Current();  // the creator is adopted first, so it can be the main thread
  std::shared_ptr<ThreadState> state = NewState();
  state->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  auto start = std::make_unique<StartRecord>(StartRecord{state, entry, parameter});

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  // Requested sizes below PTHREAD_STACK_MIN are raised to it; zero keeps the default.
  if (stackSize != 0) {
    (void)pthread_attr_setstacksize(&attributes,
                                    std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
  }
  (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, ThreadMain, start.get());
  pthread_attr_destroy(&attributes);
  // On failure the unique_ptr still owns the StartRecord and frees it.
  if (error != 0) return nullptr;
  start.release();  // the new thread owns it now
  if (threadId != nullptr) *threadId = state->id;
  return new ThreadObject(std::move(state));
}

// Returns the count before the call, or 0xFFFFFFFF for a handle that is not a thread; another
// thread only stops at its next Checkpoint.
DWORD SuspendThread(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0xFFFFFFFF;
  ThreadState& state = *object->State();
  DWORD previous;
  {
    std::lock_guard lock(state.mutex);
    previous = static_cast<DWORD>(state.suspendCount);
    ++state.suspendCount;
  }
  // A thread that suspends itself stops here, as it would at once on the
  // system this layer stands in for.
  if (&state == &Current()) {
    Checkpoint(state);
  } else {
    // The wake ends the target's current wait so that its loop reaches a Checkpoint.
    state.Wake();
  }
  return previous;
}

DWORD ResumeThread(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0xFFFFFFFF;
  ThreadState& state = *object->State();
  DWORD previous;
  {
    std::lock_guard lock(state.mutex);
    previous = static_cast<DWORD>(state.suspendCount);
    // The count never goes below zero; two suspends and one resume leave it at 1.
    if (state.suspendCount > 0) --state.suspendCount;
  }
  state.Wake();
  return previous;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0;
  std::shared_ptr<ThreadState> state = object->State();
  Kill(*state, exitCode);
  // A thread that terminates itself meets the kill at once.
  if (state.get() == &Current()) KilledCheck(*state);
  return 1;
}

int GetThreadPriority(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return THREAD_PRIORITY_ERROR_RETURN;
  return object->State()->priority.load();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr || priority == THREAD_PRIORITY_ERROR_RETURN) return 0;
  object->State()->priority.store(priority);
  ApplyPriority(*object->State());
  return 1;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr || exitCode == nullptr) return 0;
  // Until the handle is signalled this reads STILL_ACTIVE.
  std::lock_guard lock(WaitLock());
  *exitCode = object->State()->exitCode;
  return 1;
}

DWORD GetCurrentThreadId() { return Current().id; }

DWORD MainThreadID() {
  // Adopting the caller first means a process with no main thread yet makes the caller main.
  Current();
  return g_mainThreadId.load();
}

void Sleep(DWORD milliseconds) {
  ThreadState& self = Current();
  if (Checkpoint(self)) return;
  const Clock::time_point deadline = DeadlineAfter(milliseconds);
  // Zero only yields the processor.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  for (;;) {
    // The count is read before Checkpoint, so a suspend or kill whose wake comes between the check
    // and the wait still ends the wait; wakes only re-check, and the loop sleeps on until the
    // deadline.
    const std::uint64_t seen = self.WakeCount();
    if (Checkpoint(self)) return;
    if (Clock::now() >= deadline) return;
    self.WaitForWake(seen, deadline);
  }
}

void KillCheckpoint() { Checkpoint(Current()); }

}  // namespace qorv::platform
