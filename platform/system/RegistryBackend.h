// The registry's backends, private to the system area.
//
// Registry.cpp (shared) resolves keys to a root and a list of names, keeps
// the test registry and answers the public calls; each platform supplies the
// backend in force when no test registry is set (SystemRegistryBackend):
// the XDG MIME associations on Linux, the system's own registry on Windows.
// A backend is asked afresh for every query and may be called on any thread
// at once, so it keeps no state that a query changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Registry.h"

namespace qorv::platform::registry {

struct Value {
  DWORD type = REG_NONE;
  std::string data;  // REG_SZ without its zero byte
};

inline std::uintptr_t rootId(HKEY key) { return reinterpret_cast<std::uintptr_t>(key); }

// ASCII letters folded to lower case; registry names ignore case.
std::string lower(std::string_view text);

class Backend {
public:
  virtual ~Backend() = default;
  // Path lists the key names below Root; an empty path is the root itself.
  virtual bool keyExists(std::uintptr_t root, const std::vector<std::string>& path) = 0;
  virtual std::optional<Value> value(std::uintptr_t root, const std::vector<std::string>& path,
                                     std::string_view name) = 0;
  virtual std::vector<std::string> subkeys(std::uintptr_t root, const std::vector<std::string>& path) = 0;
};

// Made once, on first use, and kept for the whole process.
std::shared_ptr<Backend> SystemRegistryBackend();

}  // namespace qorv::platform::registry
