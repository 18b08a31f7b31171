// State of the Windows backend of the messages area; not for use outside it.
//
// The backend stands on the system's own machinery: each thread's message
// queue, message-only windows (HWND_MESSAGE) of classes registered with the
// system, window timers, kernel events and the system's waits. What it
// keeps of its own is the layer's cooperative kill and suspend (a
// WinThread per thread), the layer's procedures behind the system's
// window procedure (a WindowRecord per window), and the layer's classes.
//
// A layer HWND is the system's window handle itself; a layer HANDLE is a
// KernelObject that owns a system handle (an event, a thread's end).
//
// Includes the layer's headers first and <windows.h> last, then removes
// the system's macros that would rename the layer's names; the system's
// calls are written with their explicit form and the global scope
// (::SendMessageA), the layer's without either.
#pragma once

#ifndef _WIN32
#error "platform/messages/win32/State.h is for the Windows backend only"
#endif

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/messages/Internal.h"

#include <windows.h>

#undef CreateEvent
#undef SendMessage
#undef PostMessage
#undef GetMessage
#undef PeekMessage
#undef DispatchMessage
#undef DefWindowProc
#undef CreateWindowEx
#undef RegisterClass
#undef UnregisterClass
#undef GetClassInfo
#undef FindWindow
#undef WNDCLASS
#undef INVALID_HANDLE_VALUE

namespace qorv::platform::detail {

// One per thread that called into the layer. Its system handles are owned
// here and closed when the last of the thread and its layer handles lets
// go of it.
struct WinThread : KillState {
  WinThread();
  ~WinThread();
  WinThread(const WinThread&) = delete;
  WinThread& operator=(const WinThread&) = delete;

  DWORD id = 0;                 // the system's thread id
  ::HANDLE thread = nullptr;    // the system's thread, for APCs
  ::HANDLE ended = nullptr;     // manual-reset: the layer's handle signals
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<bool> isMain{false};
  // Set once the thread's entry has returned (or its adopting thread is
  // going): its windows then run no procedure while the system destroys
  // them.
  std::atomic<bool> leaving{false};

  std::mutex mutex;             // guards the four below
  int suspendCount = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  // The layer's windows of this thread, destroyed when it leaves.
  std::vector<::HWND> windows;

  // Marks the thread's layer handle signalled with the exit code, once.
  void Finish(DWORD code);
  // Interrupts the thread's alertable wait, if any, so that it looks at
  // its kill flag and suspend count again.
  void Interrupt();
};

// The calling thread's; adopts the thread on its first call.
WinThread& Current();
std::shared_ptr<WinThread> CurrentShared();
// The record of a thread that called into the layer, by system id.
std::shared_ptr<WinThread> FindThread(DWORD id);

// KilledCheck plus blocking while suspended.
bool Checkpoint(WinThread& self);

// Waits of the layer: the system's alertable wait, repeated after each APC
// (a kill or suspend interrupts it that way) until it ends for another
// reason. WAIT_FAILED when the calling thread was killed meanwhile (and an
// exception is in flight; otherwise it throws ThreadKilled).
using SystemWait = ::DWORD (*)(void* context, ::DWORD milliseconds);
::DWORD AlertableWait(WinThread& self, DWORD milliseconds, SystemWait wait, void* context);

// Kernel objects that waits accept: they hand out the system handle to
// wait on, kept alive for the wait by the returned owner.
class WaitableObject : public KernelObject {
public:
  virtual std::shared_ptr<void> WaitHandle(::HANDLE* handle) const = 0;
};

// The system handles behind the layer's handles of a wait, each kept alive
// by its owner for the wait's length; false when one cannot be waited on.
bool CollectWaitHandles(DWORD count, const HANDLE* handles, std::vector<::HANDLE>& system,
                        std::vector<std::shared_ptr<void>>& owners);

// The layer's procedure of one window, reached from the system's window
// procedure through GWLP_USERDATA.
struct WindowRecord {
  WindowProcedure procedure;
  bool sendCreate = true;  // AllocateHWnd's windows get no WM_CREATE
  void* parameter = nullptr;  // WM_CREATE's lParam
  // Set once DestroyWindow began, or when WM_CREATE refused the window:
  // the window takes no more DestroyWindow, and after a refusal its
  // procedure runs no more.
  std::atomic<bool> destroying{false};
  std::atomic<bool> refused{false};
  // Set from WM_CREATE on: the system's messages of the creation before it
  // (WM_NCCALCSIZE, ...) are none of the layer's procedure's business.
  std::atomic<bool> ready{false};
};

// The system's window procedure of every class the layer registers.
::LRESULT CALLBACK LayerWindowProc(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam);

// Calls of a procedure that the layer makes on its caller's behalf
// (same-thread SendMessage, DispatchMessage, WM_CREATE, WM_DESTROY) get
// the procedure's exception back, to rethrow past the system's frames,
// which no exception may cross. Announce the call before handing it to
// the system; the first matching entry of the window procedure takes it.
class DirectCall {
public:
  DirectCall(HWND window, UINT message);
  ~DirectCall();
  DirectCall(const DirectCall&) = delete;
  DirectCall& operator=(const DirectCall&) = delete;
  // Rethrows what the procedure let escape, if anything.
  void Rethrow();

  // The window procedure's side: the announced call this entry is, if any.
  static DirectCall* Take(HWND window, UINT message);
  void Keep(std::exception_ptr error) { error_ = std::move(error); }

private:
  HWND window_;
  UINT message_;
  bool taken_ = false;
  std::exception_ptr error_;
  DirectCall* previous_;
};

// The private message a cross-thread send of the layer travels in, so that
// its owner can tell a withdrawn one from one to run (lParam: a CrossSend).
::UINT CrossSendMessage();
struct CrossSend : PendingSend {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  // Set on the sender's thread when the system hands it the owner's answer.
  std::atomic<bool> answered{false};
};

// HWND_MESSAGE, whose macro would name the layer's HWND inside the layer's
// namespace.
inline ::HWND MessageOnlyParent() { return reinterpret_cast<::HWND>(static_cast<::LONG_PTR>(-3)); }

inline ::HWND ToSystem(HWND window) { return reinterpret_cast<::HWND>(window); }
inline HWND ToLayer(::HWND window) { return reinterpret_cast<HWND>(window); }

}  // namespace qorv::platform::detail
