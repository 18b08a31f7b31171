// Threads on Windows: the system's threads (started through the C
// runtime), with the layer's cooperative kill and suspend on top.
//
// The system could stop a thread where it stands (TerminateThread,
// SuspendThread), but a thread stopped that way may hold a lock of the C++
// runtime or of the heap, which then stays taken for the whole process. So
// the layer keeps the contract of Threads.h instead: a kill marks the
// thread, signals its layer handle, withdraws its pending sends and runs its
// kill listeners; a suspend raises a count. The target finds out at its next
// call into the layer. A thread blocked in one of the layer's waits is
// reached by an APC: every wait of the layer is alertable and looks at the
// kill flag and the suspend count again after each APC.
//
// The layer's thread handle is not the system's thread handle: it is
// signalled at the kill, while the system's is signalled only once the
// killed thread has unwound. It waits on a manual-reset event of its own.

#include <process.h>

#include <algorithm>
#include <map>

#include "platform/messages/win32/State.h"

namespace qorv::platform {
namespace detail {
namespace {

std::atomic<DWORD> g_mainThreadId{0};

struct Registry {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<WinThread>> threads;
};

Registry& Threads() {
  static auto* registry = new Registry;
  return *registry;
}

void Register(const std::shared_ptr<WinThread>& state) {
  std::lock_guard lock(Threads().mutex);
  Threads().threads[state->id] = state;
}

void Unregister(const WinThread& state) {
  std::lock_guard lock(Threads().mutex);
  auto found = Threads().threads.find(state.id);
  if (found == Threads().threads.end()) return;
  auto current = found->second.lock();
  if (!current || current.get() == &state) Threads().threads.erase(found);
}

// The thread's part in the layer ends: its windows go first (without their
// procedures, as nobody is left to handle them), so that whoever sees the
// handle signalled also sees them gone.
void Leave(WinThread& state, DWORD exitCode) {
  state.leaving.store(true);
  std::vector<::HWND> windows;
  {
    std::lock_guard lock(state.mutex);
    windows = state.windows;
  }
  for (::HWND window : windows) ::DestroyWindow(window);
  state.Finish(exitCode);
  Unregister(state);
}

// The calling thread's record. Not a thread_local object with a destructor:
// the C++ runtime of mingw-w64 runs those from storage it may already have
// freed at a thread's end. A fiber-local slot's callback ends the thread's
// part instead, for threads the layer started and adopted ones alike.
thread_local std::shared_ptr<WinThread>* t_current = nullptr;

void CALLBACK ThreadGone(void* data) {
  auto* state = static_cast<std::shared_ptr<WinThread>*>(data);
  if (state == nullptr) return;
  if (*state) Leave(**state, 0);
  delete state;
}

::DWORD CurrentSlot() {
  static const ::DWORD slot = ::FlsAlloc(ThreadGone);
  return slot;
}

void SetCurrent(std::shared_ptr<WinThread> state) {
  if (t_current != nullptr) {
    *t_current = std::move(state);
    return;
  }
  auto* held = new std::shared_ptr<WinThread>(std::move(state));
  t_current = held;
  ::FlsSetValue(CurrentSlot(), held);
}

void CALLBACK WakeOnly(::ULONG_PTR) {}

// The system's levels for the layer's stored value; values between the
// named levels go to the nearest one the system accepts.
int SystemPriority(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return THREAD_PRIORITY_IDLE;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return THREAD_PRIORITY_TIME_CRITICAL;
  return std::clamp(priority, static_cast<int>(THREAD_PRIORITY_LOWEST),
                    static_cast<int>(THREAD_PRIORITY_HIGHEST));
}

void ApplyPriority(WinThread& state) {
  // The stored value is what callers read back; a refusal is not an error.
  (void)::SetThreadPriority(state.thread, SystemPriority(state.priority.load()));
}

struct StartRecord {
  std::shared_ptr<WinThread> state;
  LPTHREAD_START_ROUTINE entry;
  void* parameter;
};

bool WaitWhileSuspended(WinThread& state) {
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.suspendCount == 0 || state.killed.load()) return !state.killed.load();
    }
    ::SleepEx(INFINITE, TRUE);
  }
}

unsigned __stdcall ThreadMain(void* raw) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
  std::shared_ptr<WinThread> state = start->state;
  SetCurrent(state);
  DWORD exitCode = 0;
  if (WaitWhileSuspended(*state)) {
    try {
      exitCode = start->entry(start->parameter);
    } catch (const ThreadKilled&) {
      // The handle was signalled with the kill's exit code already.
    } catch (...) {
      // An exception that leaves the entry ends with the thread.
      exitCode = THREAD_EXIT_UNHANDLED_EXCEPTION;
    }
  }
  // Ends the thread's part with the entry's exit code; the slot's callback
  // then finds nothing left to do.
  Leave(*state, exitCode);
  t_current->reset();
  return 0;
}

class ThreadObject final : public WaitableObject {
public:
  explicit ThreadObject(std::shared_ptr<WinThread> state) : state_(std::move(state)) {}
  std::shared_ptr<void> WaitHandle(::HANDLE* handle) const override {
    *handle = state_->ended;
    return state_;
  }
  const std::shared_ptr<WinThread>& State() const { return state_; }

private:
  std::shared_ptr<WinThread> state_;
};

ThreadObject* AsThread(HANDLE handle) {
  if (handle == nullptr || handle == reinterpret_cast<HANDLE>(~static_cast<std::uintptr_t>(0))) {
    return nullptr;
  }
  return dynamic_cast<ThreadObject*>(handle);
}

void Kill(WinThread& state, DWORD exitCode) {
  if (!MarkKilled(state)) return;
  state.Finish(exitCode);
  WithdrawOutgoing(state);
  RunKillListeners(state);
  state.Interrupt();
}

::DWORD SleepWait(void*, ::DWORD milliseconds) {
  return ::SleepEx(milliseconds, TRUE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
}

}  // namespace

WinThread::WinThread() { ended = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }

WinThread::~WinThread() {
  if (ended != nullptr) ::CloseHandle(ended);
  if (thread != nullptr) ::CloseHandle(thread);
}

void WinThread::Finish(DWORD code) {
  {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    exitCode = code;
  }
  ::SetEvent(ended);
}

void WinThread::Interrupt() {
  if (thread != nullptr) (void)::QueueUserAPC(WakeOnly, thread, 0);
}

std::shared_ptr<WinThread> CurrentShared() {
  if (t_current == nullptr || !*t_current) {
    auto state = std::make_shared<WinThread>();
    state->id = ::GetCurrentThreadId();
    ::HANDLE self = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                          0, FALSE, DUPLICATE_SAME_ACCESS)) {
      state->thread = self;
    }
    SetCurrent(state);
    Register(state);
    DWORD none = 0;
    if (g_mainThreadId.compare_exchange_strong(none, state->id)) state->isMain.store(true);
  }
  return *t_current;
}

WinThread& Current() {
  if (t_current == nullptr || !*t_current) CurrentShared();
  return **t_current;
}

KillState& CurrentKillState() { return Current(); }

std::shared_ptr<WinThread> FindThread(DWORD id) {
  std::lock_guard lock(Threads().mutex);
  auto found = Threads().threads.find(id);
  return found == Threads().threads.end() ? nullptr : found->second.lock();
}

void BecomeMain() {
  WinThread& self = Current();
  if (self.isMain.load()) return;
  const DWORD previous = g_mainThreadId.exchange(self.id);
  if (auto old = FindThread(previous)) old->isMain.store(false);
  self.isMain.store(true);
}

bool Checkpoint(WinThread& self) {
  if (KilledCheck(self)) return true;
  WaitWhileSuspended(self);
  return KilledCheck(self);
}

::DWORD AlertableWait(WinThread& self, DWORD milliseconds, SystemWait wait, void* context) {
  const ::ULONGLONG start = ::GetTickCount64();
  ::DWORD left = milliseconds;
  for (;;) {
    const ::DWORD result = wait(context, left);
    if (result != WAIT_IO_COMPLETION) return result;
    if (Checkpoint(self)) return WAIT_FAILED;
    if (milliseconds == INFINITE) continue;
    const ::ULONGLONG spent = ::GetTickCount64() - start;
    if (spent >= milliseconds) return WAIT_TIMEOUT;
    left = static_cast<::DWORD>(milliseconds - spent);
  }
}

}  // namespace detail

using namespace detail;

HANDLE CreateThread(void* /*security*/, std::size_t stackSize, LPTHREAD_START_ROUTINE entry,
                    void* parameter, DWORD flags, DWORD* threadId) {
  if (entry == nullptr) return nullptr;
  Current();  // the creator is adopted first, so it can be the main thread
  auto state = std::make_shared<WinThread>();
  if (state->ended == nullptr) return nullptr;
  state->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  auto start = std::make_unique<StartRecord>(StartRecord{state, entry, parameter});
  // Started suspended by the system only until its record is complete and
  // registered; the layer's own CREATE_SUSPENDED is the cooperative count.
  unsigned id = 0;
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stackSize), ThreadMain, start.get(),
                       CREATE_SUSPENDED, &id);
  if (thread == 0) return nullptr;
  start.release();  // the new thread owns it now
  state->thread = reinterpret_cast<::HANDLE>(thread);
  state->id = id;
  Register(state);
  ::ResumeThread(state->thread);
  if (threadId != nullptr) *threadId = id;
  return new ThreadObject(std::move(state));
}

DWORD SuspendThread(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0xFFFFFFFF;
  WinThread& state = *object->State();
  DWORD previous;
  {
    std::lock_guard lock(state.mutex);
    previous = static_cast<DWORD>(state.suspendCount);
    ++state.suspendCount;
  }
  // A thread that suspends itself stops here, as it would at once on the
  // system; another stops at its next call into the layer, or at once when
  // it waits in one.
  if (&state == &Current()) {
    Checkpoint(state);
  } else {
    state.Interrupt();
  }
  return previous;
}

DWORD ResumeThread(HANDLE thread) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0xFFFFFFFF;
  WinThread& state = *object->State();
  DWORD previous;
  {
    std::lock_guard lock(state.mutex);
    previous = static_cast<DWORD>(state.suspendCount);
    if (state.suspendCount > 0) --state.suspendCount;
  }
  state.Interrupt();
  return previous;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr) return 0;
  std::shared_ptr<WinThread> state = object->State();
  Kill(*state, exitCode);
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
  WinThread& state = *object->State();
  std::lock_guard lock(state.mutex);
  *exitCode = state.exitCode;
  return 1;
}

DWORD GetCurrentThreadId() { return Current().id; }

DWORD MainThreadID() {
  Current();
  return g_mainThreadId.load();
}

void Sleep(DWORD milliseconds) {
  WinThread& self = Current();
  if (Checkpoint(self)) return;
  if (milliseconds == 0) {
    ::Sleep(0);
    return;
  }
  AlertableWait(self, milliseconds, SleepWait, nullptr);
}

void KillCheckpoint() { Checkpoint(Current()); }

}  // namespace qorv::platform
