// Messages on Windows: the system's per-thread queue, its SendMessage,
// PostMessage, PeekMessage, DispatchMessage and window timers, and its
// MsgWaitForMultipleObjectsEx, with the layer's kill on top.
//
// What the layer adds:
//  - A send to a layer window of another thread travels as the private
//    CrossSendMessage, carrying the message in a CrossSend that the sender
//    keeps in its outgoing list; a kill of the sender withdraws it, and
//    the owner then runs nothing. The sender waits for the answer through
//    the system's SendMessageCallback, delivering messages sent to its own
//    windows meanwhile as the system's SendMessage would, and a kill ends
//    that wait at once, even while the owner runs the message: the owner
//    may be the very caller that waits for the killed thread to leave.
//  - Sends and posts to a killed thread's windows return 0 at once. A send
//    that was already waiting when its owner was killed returns 0 once
//    that owner has looked at it or left.
//  - The waits (GetMessage, MsgWaitForMultipleObjects) are alertable, so
//    that a kill or a suspend reaches a thread blocked in them.
//  - Timers of a window are the system's window timers; a layer timer
//    procedure (C calling convention) is kept by the layer per window and
//    id and called by DispatchMessage, never handed to the system.
//
// Sent messages are delivered by the system inside PeekMessage, GetMessage
// and a cross-thread SendMessage, before anything else; the waits here
// deliver none (MsgWaitForMultipleObjects reports them as input), as the
// layer's contract has it on both platforms.

#include <algorithm>
#include <map>
#include <utility>

#include "platform/messages/win32/State.h"

namespace qorv::platform {
namespace detail {
namespace {

std::atomic<bool> g_terminated{false};

// Bounds one ProcessMessages call, so that a procedure that posts to itself
// cannot freeze its caller.
constexpr int kProcessLimit = 10000;

// The layer's timer procedures of the calling thread's windows.
thread_local std::map<std::pair<HWND, UINT_PTR>, TIMERPROC>* t_timerProcs = nullptr;

std::map<std::pair<HWND, UINT_PTR>, TIMERPROC>& TimerProcs() {
  // Freed with the thread's other data only at process end: a timer's entry
  // is small and the thread's windows take their timers with them.
  if (t_timerProcs == nullptr) t_timerProcs = new std::map<std::pair<HWND, UINT_PTR>, TIMERPROC>;
  return *t_timerProcs;
}

void FromSystem(const ::MSG& from, MSG* to) {
  to->hwnd = ToLayer(from.hwnd);
  to->message = from.message;
  to->wParam = from.wParam;
  to->lParam = from.lParam;
  to->time = from.time;
  to->pt.x = from.pt.x;
  to->pt.y = from.pt.y;
  if (from.message == WM_TIMER && from.hwnd != nullptr && from.lParam == 0 && t_timerProcs != nullptr) {
    auto found = t_timerProcs->find({to->hwnd, from.wParam});
    if (found != t_timerProcs->end()) to->lParam = reinterpret_cast<LPARAM>(found->second);
  }
}

::MSG ToSystemMessage(const MSG& from) {
  ::MSG to{};
  to.hwnd = ToSystem(from.hwnd);
  to.message = from.message;
  to.wParam = from.wParam;
  to.lParam = from.lParam;
  to.time = from.time;
  to.pt.x = from.pt.x;
  to.pt.y = from.pt.y;
  return to;
}

bool OwnedByCaller(HWND window) {
  return window != nullptr &&
         ::GetWindowThreadProcessId(ToSystem(window), nullptr) == ::GetCurrentThreadId();
}

// The owner of a window, 0 when there is none or it was killed.
::DWORD LiveOwner(HWND window) {
  const ::DWORD owner = ::GetWindowThreadProcessId(ToSystem(window), nullptr);
  if (owner == 0) return 0;
  if (auto state = FindThread(owner); state && state->killed.load()) return 0;
  return owner;
}

bool IsLayerWindow(::HWND window) {
  return reinterpret_cast<::WNDPROC>(::GetClassLongPtrA(window, GCLP_WNDPROC)) == LayerWindowProc;
}

::DWORD QueueWait(void* mask, ::DWORD milliseconds) {
  return ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, *static_cast<DWORD*>(mask),
                                       MWMO_ALERTABLE);
}

struct InputWait {
  std::vector<::HANDLE> handles;
  std::vector<std::shared_ptr<void>> owners;
  DWORD mask = 0;
  ::DWORD flags = 0;
};

::DWORD InputWaitCall(void* context, ::DWORD milliseconds) {
  auto& wait = *static_cast<InputWait*>(context);
  return ::MsgWaitForMultipleObjectsEx(static_cast<::DWORD>(wait.handles.size()), wait.handles.data(),
                                       milliseconds, wait.mask, wait.flags);
}

// WM_QUIT without a window: on the main thread it terminates the
// application; on another it stays for that thread's own loop.
bool HandledQuit(WinThread& self, const MSG& msg) {
  if (msg.message != WM_QUIT || msg.hwnd != nullptr) return false;
  if (self.isMain.load()) {
    TerminateApplication();
  } else {
    ::PostQuitMessage(static_cast<int>(msg.wParam));
  }
  return true;
}

// Runs on the sender's thread, inside its PeekMessage, once the owner
// answered.
void CALLBACK CrossSendAnswered(::HWND, ::UINT, ::ULONG_PTR data, ::LRESULT) {
  reinterpret_cast<CrossSend*>(data)->answered.store(true);
}

void Dispatch(const MSG& msg) {
  if (msg.hwnd != nullptr) {
    const ::MSG system = ToSystemMessage(msg);
    ::TranslateMessage(&system);
  }
  DispatchQueued(msg);
}

}  // namespace
}  // namespace detail

using namespace detail;

LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WinThread& self = Current();
  if (Checkpoint(self)) return 0;
  if (handle == nullptr) return 0;
  ::HWND window = ToSystem(handle);
  const ::DWORD owner = LiveOwner(handle);
  if (owner == 0) return 0;
  if (owner == ::GetCurrentThreadId()) {
    DirectCall call(handle, message);
    const LRESULT result = ::SendMessageA(window, message, wParam, lParam);
    call.Rethrow();
    return result;
  }
  LRESULT result = 0;
  if (IsLayerWindow(window)) {
    auto item = std::make_shared<CrossSend>();
    item->message = message;
    item->wParam = wParam;
    item->lParam = lParam;
    OutgoingSend outgoing(self, item);
    if (!::SendMessageCallbackA(window, CrossSendMessage(), 0, reinterpret_cast<::LPARAM>(item.get()),
                                &CrossSendAnswered, reinterpret_cast<::ULONG_PTR>(item.get()))) {
      return 0;
    }
    // The owner's end also ends the wait: its queue then answers nothing.
    const std::shared_ptr<WinThread> ownerState = FindThread(owner);
    ::HANDLE ownerThread = ownerState != nullptr ? ownerState->thread : nullptr;
    while (!item->answered.load()) {
      ::MSG peeked;
      // Delivers the messages sent to this thread and the answer's callback.
      ::PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      if (item->answered.load() || self.killed.load()) break;
      const ::DWORD woke = ::MsgWaitForMultipleObjectsEx(ownerThread != nullptr ? 1 : 0, &ownerThread, INFINITE,
                                                         QS_SENDMESSAGE, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0 && ownerThread != nullptr) break;
      if (woke == WAIT_FAILED) break;
    }
    if (!item->answered.load()) {
      // The owner may still run the message and write its answer into the
      // item: it stays for the rest of the process (a kill, or an owner
      // gone, is rare and the item small).
      new std::shared_ptr<CrossSend>(item);
    }
    result = item->answered.load() && item->state.load() == PendingSend::Done ? item->result : 0;
  } else {
    result = ::SendMessageA(window, message, wParam, lParam);
  }
  if (KilledCheck(self)) return 0;
  return result;
}

BOOL PostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WinThread& self = Current();
  if (self.killed.load()) return 0;
  if (handle == nullptr) {
    return ::PostThreadMessageA(::GetCurrentThreadId(), message, wParam, lParam) ? 1 : 0;
  }
  if (LiveOwner(handle) == 0) return 0;
  return ::PostMessageA(ToSystem(handle), message, wParam, lParam) ? 1 : 0;
}

void PostQuitMessage(int exitCode) {
  if (Current().killed.load()) return;
  ::PostQuitMessage(exitCode);
}

BOOL PeekMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (msg == nullptr) return 0;
  WinThread& self = Current();
  if (Checkpoint(self)) return 0;
  ::MSG found;
  const BOOL any = ::PeekMessageA(&found, ToSystem(window), filterMin, filterMax, removeFlags);
  // A procedure run for a sent message may have killed this thread.
  if (KilledCheck(self)) return 0;
  if (!any) return 0;
  FromSystem(found, msg);
  return 1;
}

BOOL GetMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) return -1;
  WinThread& self = Current();
  // A look, then a wait for input that is new since the look: the system's
  // GetMessage, but alertable.
  DWORD mask = QS_ALLINPUT;
  for (;;) {
    if (PeekMessage(msg, window, filterMin, filterMax, PM_REMOVE)) {
      return msg->message == WM_QUIT ? 0 : 1;
    }
    if (self.killed.load()) return -1;  // only while unwinding; see Checkpoint
    if (AlertableWait(self, INFINITE, QueueWait, &mask) == WAIT_FAILED) return -1;
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr || !OwnedByCaller(msg->hwnd)) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
    procedure(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(::GetTickCount()));
    return 0;
  }
  const ::MSG system = ToSystemMessage(*msg);
  DirectCall call(msg->hwnd, msg->message);
  const LRESULT result = ::DispatchMessageA(&system);
  call.Rethrow();
  return result;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure) {
  WinThread& self = Current();
  if (!OwnedByCaller(window) || self.killed.load()) return 0;
  if (::SetTimer(ToSystem(window), id, std::max<UINT>(milliseconds, 10), nullptr) == 0) return 0;
  if (procedure != nullptr) {
    TimerProcs()[{window, id}] = procedure;
  } else if (t_timerProcs != nullptr) {
    t_timerProcs->erase({window, id});
  }
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  if (t_timerProcs != nullptr) t_timerProcs->erase({window, id});
  return ::KillTimer(ToSystem(window), id) ? 1 : 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) return WAIT_FAILED;
  InputWait wait;
  if (count > 0 && !CollectWaitHandles(count, handles, wait.handles, wait.owners)) return WAIT_FAILED;
  WinThread& self = Current();
  if (Checkpoint(self)) return WAIT_FAILED;
  wait.mask = wakeMask;
  // Input counts while it is pending, not only when it is new.
  wait.flags = MWMO_ALERTABLE | MWMO_INPUTAVAILABLE | (waitAll != 0 && count > 0 ? MWMO_WAITALL : 0);
  return AlertableWait(self, milliseconds, InputWaitCall, &wait);
}

void ProcessMessages() {
  WinThread& self = Current();
  if (Checkpoint(self)) return;
  MSG msg;
  for (int i = 0; i < kProcessLimit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (HandledQuit(self, msg)) {
      if (self.isMain.load()) continue;
      return;
    }
    Dispatch(msg);
  }
}

// One round, as on Linux: a look, and when it finds nothing one wait for
// new input and a second look. Messages other threads send are delivered
// inside the system's look and wait, which report nothing for them; a
// GetMessage would go on waiting after such a message had changed what the
// caller's loop waits for (a modal form's result set by a worker's event,
// a test's condition), until the next posted message or input came.
void HandleMessage() {
  WinThread& self = Current();
  if (Checkpoint(self)) return;
  MSG msg;
  if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DWORD mask = QS_ALLINPUT;
    if (AlertableWait(self, INFINITE, QueueWait, &mask) == WAIT_FAILED) return;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return;
  }
  if (msg.message == WM_QUIT && msg.hwnd == nullptr) {
    if (self.isMain.load()) TerminateApplication();
    return;
  }
  Dispatch(msg);
}

void RunMessageLoop() {
  WinThread& self = Current();
  if (self.isMain.load()) {
    while (!ApplicationTerminated()) {
      if (Checkpoint(self)) return;
      HandleMessage();
    }
    return;
  }
  MSG msg;
  while (!ApplicationTerminated() && GetMessage(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
}

void TerminateApplication() {
  g_terminated.store(true);
  // Wakes the main thread's wait; the empty thread message is dropped.
  ::PostThreadMessageA(MainThreadID(), WM_NULL, 0, 0);
}

bool ApplicationTerminated() { return g_terminated.load(); }

}  // namespace qorv::platform
