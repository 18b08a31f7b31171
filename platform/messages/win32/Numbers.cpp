// The layer's message numbers, flags and wait results are the system's: a
// value read from the system's queue or wait means the same to the layer.
// The layer's values are taken before <windows.h>, whose macros of the
// same names would otherwise stand in for them.

#include "platform/messages/Events.h"
#include "platform/messages/MessageList.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Threads.h"

namespace {

namespace layer = qorv::platform;


// The layer's constants, read here before <windows.h> can replace their names with its macros.
// Each thread priority is shifted by 100 so that the system's negative levels (idle is -15, lowest
// -2) become positive before the conversion to unsigned long long. The error value is left as it
// is.
constexpr unsigned long long kLayer[] = {
    layer::WM_NULL, layer::WM_CREATE, layer::WM_DESTROY, layer::WM_CLOSE,
    layer::WM_QUERYENDSESSION, layer::WM_QUIT, layer::WM_NCCREATE, layer::WM_NCDESTROY,
    layer::WM_TIMER, layer::WM_USER, layer::WM_APP, layer::PM_NOREMOVE, layer::PM_REMOVE,
    layer::QS_KEY, layer::QS_MOUSEMOVE, layer::QS_MOUSEBUTTON, layer::QS_POSTMESSAGE,
    layer::QS_TIMER, layer::QS_PAINT, layer::QS_SENDMESSAGE, layer::QS_HOTKEY,
    layer::QS_ALLPOSTMESSAGE, layer::QS_RAWINPUT, layer::QS_MOUSE, layer::QS_INPUT, layer::QS_ALLEVENTS,
    layer::QS_ALLINPUT, layer::INFINITE, layer::WAIT_OBJECT_0, layer::WAIT_TIMEOUT,
    layer::WAIT_FAILED, layer::MAXIMUM_WAIT_OBJECTS, layer::CREATE_SUSPENDED,
    layer::STILL_ACTIVE,
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_IDLE + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_LOWEST + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_BELOW_NORMAL + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_NORMAL + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_ABOVE_NORMAL + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_HIGHEST + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_TIME_CRITICAL + 100),
    static_cast<unsigned long long>(layer::THREAD_PRIORITY_ERROR_RETURN),
};

}  // namespace

#include <windows.h>

namespace {

// The system's values of the same names, in exactly the order of kLayer. Same compares the two
// arrays position by position, so a name inserted in only one array shifts every later pair and
// fails the check.
constexpr unsigned long long kSystem[] = {
    WM_NULL, WM_CREATE, WM_DESTROY, WM_CLOSE, WM_QUERYENDSESSION, WM_QUIT, WM_NCCREATE,
    WM_NCDESTROY, WM_TIMER, WM_USER, WM_APP, PM_NOREMOVE, PM_REMOVE, QS_KEY, QS_MOUSEMOVE,
    QS_MOUSEBUTTON, QS_POSTMESSAGE, QS_TIMER, QS_PAINT, QS_SENDMESSAGE, QS_HOTKEY,
    QS_ALLPOSTMESSAGE, QS_RAWINPUT, QS_MOUSE, QS_INPUT, QS_ALLEVENTS, QS_ALLINPUT, INFINITE, WAIT_OBJECT_0,
    WAIT_TIMEOUT, WAIT_FAILED, MAXIMUM_WAIT_OBJECTS, CREATE_SUSPENDED, STILL_ACTIVE,
    static_cast<unsigned long long>(THREAD_PRIORITY_IDLE + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_LOWEST + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_BELOW_NORMAL + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_NORMAL + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_ABOVE_NORMAL + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_HIGHEST + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_TIME_CRITICAL + 100),
    static_cast<unsigned long long>(THREAD_PRIORITY_ERROR_RETURN),
};

constexpr bool Same() {
  // Both arrays hold unsigned long long, so equal byte sizes mean equal counts. Without this check
  // the loop below could read past the end of the shorter array.
  static_assert(sizeof(kLayer) == sizeof(kSystem));
  // A constexpr function, so this loop runs during compilation. Its bound is the element count,
  // for example 42 constants giving indices 0 to 41.
  for (unsigned i = 0; i < sizeof(kLayer) / sizeof(kLayer[0]); ++i) {
    // The first pair that differs makes the whole check false.
    if (kLayer[i] != kSystem[i]) return false;
  }
  // Reached only when every pair matched.
  return true;
}
// A mismatch stops the build here, instead of letting a message number or wait result read from
// the system mean something else to the layer at run time.
static_assert(Same(), "a constant of the messages area differs from the system's");

}  // namespace
