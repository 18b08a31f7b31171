#include "platform/web/linux/WebKitLibrary.h"

#include <dlfcn.h>

namespace qorv::platform::webkit_library {

namespace {

// The library's own name (its SONAME), so that the version the headers
// describe is the one loaded.
constexpr const char* kLibrary = "libwebkit2gtk-4.1.so.0";

struct Loaded {
  Api api;
  bool ok = false;
  std::string failure;
};

Loaded LoadOnce() {
  Loaded loaded;
  // Local: none of the engine's symbols may take the place of one of ours
  // or of the toolkit's, which are loaded already.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    loaded.failure = why != nullptr ? why : kLibrary;
    return loaded;
  }
  std::string missing;
#define QORV_WEBKIT_RESOLVE(name)                                                     \
  loaded.api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));     \
  if (loaded.api.name == nullptr && missing.empty()) missing = #name;
  QORV_WEBKIT_ENTRIES(QORV_WEBKIT_RESOLVE)
#undef QORV_WEBKIT_RESOLVE
  if (!missing.empty()) {
    loaded.failure = std::string(kLibrary) + " has no " + missing;
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

const Loaded& Library() {
  // Main thread only; the static's guard also covers a first call elsewhere.
  static const Loaded loaded = LoadOnce();
  return loaded;
}

}  // namespace

const Api* Load() {
  const Loaded& loaded = Library();
  return loaded.ok ? &loaded.api : nullptr;
}

const std::string& LoadFailure() { return Library().failure; }

}  // namespace qorv::platform::webkit_library
