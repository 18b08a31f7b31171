// The registry backend on Windows: the system's own registry, read through
// RegOpenKeyExA, RegQueryValueExA and RegEnumKeyExA. Every query opens the
// key afresh and closes it, so the backend keeps no state between calls.
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/Registry.h"
#include "platform/system/RegistryBackend.h"

namespace qorv::platform {
namespace {
constexpr DWORD kLayerTypes[] = {REG_NONE, REG_SZ, REG_BINARY, REG_DWORD, KEY_QUERY_VALUE, KEY_ENUMERATE_SUB_KEYS,
                                 KEY_READ};
const std::uintptr_t kLayerRoots[] = {registry::rootId(HKEY_CLASSES_ROOT), registry::rootId(HKEY_CURRENT_USER),
                                      registry::rootId(HKEY_LOCAL_MACHINE)};
}  // namespace
}  // namespace qorv::platform

#include "platform/system/win32/WinApi.h"

namespace {

// The system's predefined roots, in the order of kLayerRoots. Outside the
// layer's namespace, where HKEY in the system's macros is the system's.
const ::HKEY kSystemRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

}  // namespace

namespace qorv::platform {
namespace {

static_assert(kLayerTypes[0] == REG_NONE && kLayerTypes[1] == REG_SZ && kLayerTypes[2] == REG_BINARY &&
              kLayerTypes[3] == REG_DWORD && kLayerTypes[4] == KEY_QUERY_VALUE &&
              kLayerTypes[5] == KEY_ENUMERATE_SUB_KEYS && kLayerTypes[6] == KEY_READ);

// The system's root for one of the layer's; null for any other value.
::HKEY systemRoot(std::uintptr_t root) {
  for (std::size_t i = 0; i < std::size(kSystemRoots); ++i) {
    if (kLayerRoots[i] == root) return kSystemRoots[i];
  }
  return nullptr;
}

// An open key of the system's, closed when it goes.
class OpenKey {
public:
  OpenKey(std::uintptr_t root, const std::vector<std::string>& path) {
    const ::HKEY base = systemRoot(root);
    if (base == nullptr) return;
    std::string joined;
    for (const std::string& part : path) {
      if (!joined.empty()) joined.push_back('\\');
      joined += part;
    }
    if (::RegOpenKeyExA(base, joined.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  ::HKEY get() const { return key_; }

private:
  ::HKEY key_ = nullptr;
};

class SystemBackend final : public registry::Backend {
public:
  bool keyExists(std::uintptr_t root, const std::vector<std::string>& path) override {
    return OpenKey(root, path).get() != nullptr;
  }

  std::optional<registry::Value> value(std::uintptr_t root, const std::vector<std::string>& path,
                                       std::string_view name) override {
    const OpenKey key(root, path);
    if (key.get() == nullptr) return std::nullopt;
    const std::string valueName(name);
    std::vector<unsigned char> data(256);
    for (;;) {
      ::DWORD type = 0;
      ::DWORD size = static_cast<::DWORD>(data.size());
      const ::LSTATUS status = ::RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        // The value grew, or was larger than the first guess.
        data.resize(size + 1);
        continue;
      }
      if (status != ERROR_SUCCESS) return std::nullopt;
      registry::Value result{static_cast<DWORD>(type), std::string(reinterpret_cast<const char*>(data.data()), size)};
      // The layer keeps texts without their zero bytes; the front adds one.
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        result.type = REG_SZ;
        while (!result.data.empty() && result.data.back() == '\0') result.data.pop_back();
      }
      return result;
    }
  }

  std::vector<std::string> subkeys(std::uintptr_t root, const std::vector<std::string>& path) override {
    std::vector<std::string> names;
    const OpenKey key(root, path);
    if (key.get() == nullptr) return names;
    // Key names are at most 255 characters.
    char name[256];
    for (::DWORD index = 0;; ++index) {
      ::DWORD size = sizeof name;
      if (::RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    return names;
  }
};

}  // namespace

std::shared_ptr<registry::Backend> registry::SystemRegistryBackend() { return std::make_shared<SystemBackend>(); }

}  // namespace qorv::platform
