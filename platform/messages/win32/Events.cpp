// Events, waits and critical sections on Windows: the system's kernel
// events and critical sections; the layer's waits are the system's,
// alertable so that a kill or a suspend reaches a waiting thread.
//
// A wait keeps the system handles of its objects alive until it ends (each
// object's handle is shared with the wait), so that a handle closed by
// another thread during the wait does not pull the system handle from under
// it.

#include <new>
#include <vector>

#include "platform/messages/win32/State.h"

namespace qorv::platform {
namespace detail {
namespace {

struct SystemHandle {
  ::HANDLE handle;
  explicit SystemHandle(::HANDLE h) : handle(h) {}
  ~SystemHandle() { ::CloseHandle(handle); }
  SystemHandle(const SystemHandle&) = delete;
  SystemHandle& operator=(const SystemHandle&) = delete;
};

class EventObject final : public WaitableObject {
public:
  explicit EventObject(::HANDLE handle) : handle_(std::make_shared<SystemHandle>(handle)) {}
  std::shared_ptr<void> WaitHandle(::HANDLE* handle) const override {
    *handle = handle_->handle;
    return handle_;
  }
  ::HANDLE Handle() const { return handle_->handle; }

private:
  std::shared_ptr<SystemHandle> handle_;
};

bool IsNone(HANDLE handle) {
  return handle == nullptr || handle == reinterpret_cast<HANDLE>(~static_cast<std::uintptr_t>(0));
}

EventObject* AsEvent(HANDLE handle) {
  if (IsNone(handle)) return nullptr;
  return dynamic_cast<EventObject*>(handle);
}

struct WaitSet {
  std::vector<::HANDLE> handles;
  std::vector<std::shared_ptr<void>> owners;
  bool waitAll = false;
};

::DWORD WaitSetWait(void* context, ::DWORD milliseconds) {
  auto& set = *static_cast<WaitSet*>(context);
  return ::WaitForMultipleObjectsEx(static_cast<::DWORD>(set.handles.size()), set.handles.data(),
                                    set.waitAll ? TRUE : FALSE, milliseconds, TRUE);
}

DWORD WaitObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
  WaitSet set;
  if (!CollectWaitHandles(count, handles, set.handles, set.owners)) return WAIT_FAILED;
  set.waitAll = waitAll;
  WinThread& self = Current();
  if (Checkpoint(self)) return WAIT_FAILED;
  const ::DWORD result = AlertableWait(self, milliseconds, WaitSetWait, &set);
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
    return WAIT_OBJECT_0 + (result - WAIT_ABANDONED_0);
  }
  return result;
}

}  // namespace

bool CollectWaitHandles(DWORD count, const HANDLE* handles, std::vector<::HANDLE>& system,
                        std::vector<std::shared_ptr<void>>& owners) {
  system.reserve(count);
  owners.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    if (IsNone(handles[i])) return false;
    auto* waitable = dynamic_cast<WaitableObject*>(handles[i]);
    if (waitable == nullptr) return false;
    ::HANDLE handle = nullptr;
    owners.push_back(waitable->WaitHandle(&handle));
    if (handle == nullptr) return false;
    system.push_back(handle);
  }
  return true;
}

}  // namespace detail

using namespace detail;

HANDLE CreateEvent(void* /*security*/, BOOL manualReset, BOOL initialState, const char* name) {
  ::HANDLE handle = ::CreateEventA(nullptr, manualReset != 0 ? TRUE : FALSE,
                                   initialState != 0 ? TRUE : FALSE,
                                   name != nullptr && *name != '\0' ? name : nullptr);
  if (handle == nullptr) return nullptr;
  return new EventObject(handle);
}

BOOL SetEvent(HANDLE event) {
  EventObject* object = AsEvent(event);
  if (object == nullptr) return 0;
  // A killed thread counts as gone: what it signals never happens.
  if (Current().killed.load()) return 0;
  return ::SetEvent(object->Handle()) ? 1 : 0;
}

BOOL ResetEvent(HANDLE event) {
  EventObject* object = AsEvent(event);
  if (object == nullptr) return 0;
  if (Current().killed.load()) return 0;
  return ::ResetEvent(object->Handle()) ? 1 : 0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitObjects(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  return WaitObjects(count, handles, waitAll != 0, milliseconds);
}

namespace {
::CRITICAL_SECTION* SystemSection(unsigned char* storage) {
  return std::launder(reinterpret_cast<::CRITICAL_SECTION*>(storage));
}
}  // namespace

TCriticalSection::TCriticalSection() {
  static_assert(sizeof(::CRITICAL_SECTION) <= sizeof(lock_));
  static_assert(alignof(::CRITICAL_SECTION) <= 16);
  ::InitializeCriticalSection(new (lock_)::CRITICAL_SECTION);
}

TCriticalSection::~TCriticalSection() { ::DeleteCriticalSection(SystemSection(lock_)); }

void TCriticalSection::Enter() { ::EnterCriticalSection(SystemSection(lock_)); }

void TCriticalSection::Leave() { ::LeaveCriticalSection(SystemSection(lock_)); }

bool TCriticalSection::TryEnter() { return ::TryEnterCriticalSection(SystemSection(lock_)) != 0; }

}  // namespace qorv::platform
