// Windows, classes and procedures on Windows: message-only windows
// (parent HWND_MESSAGE) of classes registered with the system.
//
// Every class the layer registers has the system's window procedure
// LayerWindowProc; the layer's procedure of a window (the class's, or the
// callable of AllocateHWnd) sits in a WindowRecord that the window's
// GWLP_USERDATA points to from WM_NCCREATE to WM_NCDESTROY. The record is
// shared, so that a procedure that destroys its own window keeps running
// on live data. The layer's procedures use the C calling convention, the
// system's the standard one, so no layer procedure is ever handed to the
// system directly.
//
// The system's own messages of a window's life (WM_NCCREATE, WM_NCCALCSIZE,
// WM_NCDESTROY, ...) reach the layer's procedure only where the layer's
// contract has them: WM_CREATE (with the parameter of CreateWindowEx in
// lParam, as on Linux) and WM_DESTROY. Everything else goes to the
// procedure, whose unhandled messages end in DefWindowProc and from there in
// the system's.

#include <cstring>
#include <map>
#include <string>

#include "platform/messages/win32/State.h"

namespace qorv::platform {
namespace detail {
namespace {

struct ClassRecord {
  WNDCLASS record;
  std::string name;
};

struct Classes {
  std::mutex mutex;
  std::map<std::string, ClassRecord> classes;
};

Classes& TheClasses() {
  static auto* classes = new Classes;
  return *classes;
}

::HINSTANCE Module() { return ::GetModuleHandleA(nullptr); }

thread_local DirectCall* t_direct = nullptr;

constexpr char kUtilityClass[] = "TPUtilWindow";

bool RegisterSystemClass(const char* name) {
  ::WNDCLASSA record{};
  record.lpfnWndProc = LayerWindowProc;
  record.hInstance = Module();
  record.lpszClassName = name;
  return ::RegisterClassA(&record) != 0;
}

HWND NewWindow(const char* className, std::shared_ptr<WindowRecord> record, const char* windowName) {
  WinThread& self = Current();
  if (Checkpoint(self)) return nullptr;
  const bool sendCreate = record->sendCreate;
  DirectCall call(nullptr, WM_CREATE);
  ::HWND window = ::CreateWindowExA(0, className, windowName, 0, 0, 0, 0, 0, MessageOnlyParent(), nullptr,
                                    Module(), &record);
  if (sendCreate) call.Rethrow();
  return ToLayer(window);
}

std::shared_ptr<WindowRecord> RecordOf(::HWND window) {
  auto* holder = reinterpret_cast<std::shared_ptr<WindowRecord>*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  return holder != nullptr ? *holder : nullptr;
}

}  // namespace

DirectCall::DirectCall(HWND window, UINT message)
    : window_(window), message_(message), previous_(t_direct) {
  t_direct = this;
}

DirectCall::~DirectCall() { t_direct = previous_; }

void DirectCall::Rethrow() {
  if (error_) {
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

DirectCall* DirectCall::Take(HWND window, UINT message) {
  DirectCall* call = t_direct;
  if (call == nullptr || call->taken_ || call->message_ != message) return nullptr;
  // A window being created has no handle yet for its creator to announce.
  if (call->window_ != nullptr && call->window_ != window) return nullptr;
  call->taken_ = true;
  return call;
}

::UINT CrossSendMessage() {
  static const ::UINT message = ::RegisterWindowMessageA("qorv: send from another thread");
  return message;
}

::LRESULT CALLBACK LayerWindowProc(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const ::CREATESTRUCTA*>(lParam);
    auto* record = static_cast<std::shared_ptr<WindowRecord>*>(create->lpCreateParams);
    if (record == nullptr || !*record) return FALSE;
    ::SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<::LONG_PTR>(new std::shared_ptr<WindowRecord>(*record)));
    WinThread& self = Current();
    std::lock_guard lock(self.mutex);
    self.windows.push_back(window);
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  auto* holder = reinterpret_cast<std::shared_ptr<WindowRecord>*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (holder == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  WinThread& self = Current();
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    delete holder;
    {
      std::lock_guard lock(self.mutex);
      std::erase(self.windows, window);
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  const std::shared_ptr<WindowRecord> record = *holder;
  if (record->refused.load() || self.leaving.load()) {
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  UINT layerMessage = message;
  WPARAM layerW = wParam;
  LPARAM layerL = lParam;
  CrossSend* cross = nullptr;
  if (message == CrossSendMessage()) {
    cross = reinterpret_cast<CrossSend*>(lParam);
    if (!cross->Pick()) return 0;
    layerMessage = cross->message;
    layerW = cross->wParam;
    layerL = cross->lParam;
  } else if (message == WM_CREATE) {
    record->ready.store(true);
    if (!record->sendCreate) return 0;
    layerL = reinterpret_cast<LPARAM>(record->parameter);
  } else if (!record->ready.load()) {
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  // A killed owner runs nothing more; its senders get 0.
  if (self.killed.load()) {
    if (cross != nullptr) cross->state.store(PendingSend::Dropped);
    return 0;
  }

  DirectCall* direct = cross == nullptr ? DirectCall::Take(ToLayer(window), message) : nullptr;
  LRESULT result = 0;
  bool failed = false;
  // No exception may cross the system's frames: one meant for a caller of
  // the layer goes to it through the announced call, and one of a message
  // run from the queue goes to the handler. A kill needs neither: the
  // killed thread unwinds at its next call into the layer.
  try {
    result = record->procedure(ToLayer(window), layerMessage, layerW, layerL);
  } catch (const ThreadKilled&) {
    failed = true;
    if (direct != nullptr) direct->Keep(std::current_exception());
  } catch (...) {
    failed = true;
    if (direct != nullptr) {
      direct->Keep(std::current_exception());
    } else {
      ReportMessageException(std::current_exception());
    }
  }
  if (failed) result = 0;
  if (cross != nullptr) {
    cross->result = result;
    cross->state.store(PendingSend::Done);
    return result;
  }
  if (message == WM_CREATE && (failed || result == -1)) {
    record->refused.store(true);
    return -1;
  }
  return result;
}

}  // namespace detail

using namespace detail;

HINSTANCE GetModuleInstance() { return reinterpret_cast<HINSTANCE>(Module()); }

ATOM RegisterClass(const WNDCLASS* windowClass) {
  if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
      windowClass->lpszClassName == nullptr || *windowClass->lpszClassName == '\0') {
    return 0;
  }
  Classes& classes = TheClasses();
  std::lock_guard lock(classes.mutex);
  std::string name = windowClass->lpszClassName;
  if (classes.classes.contains(name)) return 0;
  ::WNDCLASSA record{};
  record.lpfnWndProc = LayerWindowProc;
  record.hInstance = Module();
  record.lpszClassName = name.c_str();
  const ::ATOM atom = ::RegisterClassA(&record);
  if (atom == 0) return 0;
  ClassRecord kept{*windowClass, name};
  kept.record.lpszClassName = nullptr;  // the record keeps its own copy
  kept.record.lpszMenuName = nullptr;
  classes.classes.emplace(std::move(name), std::move(kept));
  return atom;
}

BOOL UnregisterClass(const char* className, HINSTANCE /*instance*/) {
  if (className == nullptr) return 0;
  Classes& classes = TheClasses();
  std::lock_guard lock(classes.mutex);
  auto found = classes.classes.find(className);
  if (found == classes.classes.end()) return 0;
  // The system refuses while windows of the class exist.
  if (!::UnregisterClassA(className, Module())) return 0;
  classes.classes.erase(found);
  return 1;
}

BOOL GetClassInfo(HINSTANCE /*instance*/, const char* className, WNDCLASS* windowClass) {
  if (className == nullptr || windowClass == nullptr) return 0;
  Classes& classes = TheClasses();
  std::lock_guard lock(classes.mutex);
  auto found = classes.classes.find(className);
  if (found == classes.classes.end()) return 0;
  *windowClass = found->second.record;
  windowClass->lpszClassName = found->first.c_str();
  return 1;
}

HWND CreateWindowEx(DWORD /*exStyle*/, const char* className, const char* windowName,
                    DWORD /*style*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/,
                    HWND /*parent*/, void* /*menu*/, HINSTANCE /*instance*/, void* parameter) {
  if (className == nullptr) return nullptr;
  WNDPROC procedure = nullptr;
  {
    Classes& classes = TheClasses();
    std::lock_guard lock(classes.mutex);
    auto found = classes.classes.find(className);
    if (found == classes.classes.end()) return nullptr;
    procedure = found->second.record.lpfnWndProc;
  }
  auto record = std::make_shared<WindowRecord>();
  record->procedure = procedure;
  record->parameter = parameter;
  return NewWindow(className, std::move(record), windowName);
}

BOOL DestroyWindow(HWND handle) {
  ::HWND window = ToSystem(handle);
  if (handle == nullptr || ::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) {
    return 0;
  }
  std::shared_ptr<WindowRecord> record = RecordOf(window);
  if (record && record->destroying.exchange(true)) return 0;
  // What was posted to the window goes with it; the system would leave it
  // in the queue with a handle that names nothing.
  ::MSG dropped;
  while (::PeekMessageA(&dropped, window, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) {
  }
  DirectCall call(handle, WM_DESTROY);
  const BOOL destroyed = ::DestroyWindow(window) ? 1 : 0;
  call.Rethrow();
  return destroyed;
}

BOOL IsWindow(HWND window) { return window != nullptr && ::IsWindow(ToSystem(window)) ? 1 : 0; }

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  ::DWORD process = 0;
  const ::DWORD thread = window != nullptr ? ::GetWindowThreadProcessId(ToSystem(window), &process) : 0;
  if (processId != nullptr) *processId = thread != 0 ? process : 0;
  return thread;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_NCCREATE:
      return 1;
    default:
      return ::DefWindowProcA(ToSystem(window), message, wParam, lParam);
  }
}

HWND AllocateHWnd(TWndMethod method) {
  if (!method) return nullptr;
  return AllocateHWnd(WindowProcedure(
      [method = std::move(method)](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        TMessage record{message, wParam, lParam, 0};
        method(record);
        return record.Result;
      }));
}

HWND AllocateHWnd(WindowProcedure procedure) {
  if (!procedure) return nullptr;
  static const bool registered = RegisterSystemClass(kUtilityClass);
  if (!registered) return nullptr;
  auto record = std::make_shared<WindowRecord>();
  record->procedure = std::move(procedure);
  record->sendCreate = false;
  return NewWindow(kUtilityClass, std::move(record), "");
}

void DeallocateHWnd(HWND window) { DestroyWindow(window); }

}  // namespace qorv::platform
