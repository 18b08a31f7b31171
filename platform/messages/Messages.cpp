// The parts of Messages.h that both backends share: the handler for
// exceptions of procedures run from the queue, and the main thread's
// choice.

#include "platform/messages/Messages.h"

#include <cstdio>

#include "platform/messages/Internal.h"

namespace qorv::platform {
namespace detail {
namespace {

std::mutex& HandlerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

MessageExceptionHandler& Handler() {
  static auto* handler = new MessageExceptionHandler;
  return *handler;
}

}  // namespace

void ReportMessageException(std::exception_ptr error) {
  MessageExceptionHandler handler;
  {
    std::lock_guard lock(HandlerLock());
    handler = Handler();
  }
  if (handler) {
    handler(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorv: exception in a window procedure: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "qorv: exception in a window procedure\n");
  }
}

void DispatchQueued(const MSG& msg) {
  PassKillsOn([&] { DispatchMessage(&msg); }, ReportMessageException);
}

}  // namespace detail

using namespace detail;

void SetMessageExceptionHandler(MessageExceptionHandler handler) {
  std::lock_guard lock(HandlerLock());
  Handler() = std::move(handler);
}

void InitMessageLoop() { BecomeMain(); }

}  // namespace qorv::platform
