// Shared pieces of the UI area's backends and picture decoders; not for use
// outside the area. Main thread for the backend functions; the decoders run
// on the calling thread and keep no state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

namespace qorv::platform::detail {

// The headless backend (HeadlessBackend.cpp).
std::unique_ptr<UIBackend> MakeHeadlessBackend();

// Per platform (linux/, win32/): the toolkit backend that the environment
// asks for when no SetUIBackend fixed the choice. Choice is QORV_UI's value
// ("" when unset), never "headless", which the shared chooser handles.
// nullptr leaves the process on the headless backend.
std::unique_ptr<UIBackend> ChooseToolkitBackend(std::string_view Choice);
// Per platform: the backend of Kind (never Headless) that SetUIBackend
// asked for, or nullptr with the reason in WhyNot when it cannot start.
std::unique_ptr<UIBackend> MakeToolkitBackend(UIBackendKind Kind, std::string& WhyNot);

// The GTK backend, after gtk_init_check; nullptr when no display can be
// opened (linux/ only).
std::unique_ptr<UIBackend> MakeGtkBackend();
// The backend of the system's own windows; nullptr when the session's
// desktop makes no window (win32/ only).
std::unique_ptr<UIBackend> MakeWindowsBackend();

// Runs f, a control's handler called from a toolkit callback. An exception
// must not unwind through the toolkit's frames (the loop that dispatched
// the event would be left half done); it goes to the application's
// exception handling, as a timer's does. What names the event in the lines
// written when even that fails ("a toolkit event", "a window's message").
template <class F>
auto ContainToolkitCall(const char* What, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    try {
      Application->HandleException(e);
    } catch (...) {
      std::fprintf(stderr, "Qorv: the handling of an exception in %s failed\n", What);
    }
  } catch (...) {
    std::fprintf(stderr, "Qorv: an exception of unknown type in %s was dropped\n", What);
  }
  return decltype(f())();
}

// Picture decoders. Each fills Pixels and returns true, or leaves Pixels
// unspecified, puts the decoder's own reason into Error and returns false.
// JPEG through libjpeg on both platforms (JpegDecoder.cpp).
bool DecodeJpeg(std::span<const std::uint8_t> Data, TPixels& Pixels, std::string& Error);
// An icon file (the largest image; alpha from the image or its mask) or a
// PNG file, per platform: gdk-pixbuf on Linux, the system's icon calls on
// Windows.
bool DecodeIcon(std::span<const std::uint8_t> Data, TPixels& Pixels, std::string& Error);

}  // namespace qorv::platform::detail
