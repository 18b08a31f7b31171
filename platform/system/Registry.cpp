// The registry calls of the layer, shared by both platforms: keys resolved
// to a root and a list of names, the test registry, and the translation of
// desktop-entry Exec lines. The registry in force without a test registry
// comes from the platform (RegistryBackend.h).
#include "platform/system/Registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/system/Process.h"
#include "platform/system/RegistryBackend.h"

namespace qorv::platform {

// ASCII-only lower-casing (bytes outside A-Z are kept); key ids and value names pass through it so
// that lookups ignore letter case.
std::string registry::lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// What every HKEY other than the three predefined roots points to: root is the rootId of a
// predefined key, path the names below it as given. RegOpenKey allocates it, resolve copies it,
// RegCloseKey deletes it.
struct RegistryKey {
  std::uintptr_t root;
  std::vector<std::string> path;
};

namespace {

using registry::Backend;
using registry::lower;
using registry::rootId;
using registry::Value;

// These three handles are never allocated: resolve maps them to their root with an empty path and
// RegCloseKey does not delete them.
bool isPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Test registry.

class TestBackend final : public Backend {
public:
  // The first part of each key names the root in long or short form and any case; an entry with no
  // parts or another root is skipped. Every key on the way is created, and a REG_NONE entry
  // creates keys only.
  explicit TestBackend(const std::vector<TestRegistryEntry>& contents) {
    for (const TestRegistryEntry& entry : contents) {
      std::vector<std::string> parts = splitPath(entry.key);
      if (parts.empty()) continue;
      const std::string rootName = lower(parts.front());
      std::uintptr_t root = 0;
      if (rootName == "hkey_classes_root" || rootName == "hkcr") root = rootId(HKEY_CLASSES_ROOT);
      else if (rootName == "hkey_current_user" || rootName == "hkcu") root = rootId(HKEY_CURRENT_USER);
      else if (rootName == "hkey_local_machine" || rootName == "hklm") root = rootId(HKEY_LOCAL_MACHINE);
      else continue;
      parts.erase(parts.begin());
      Node* node = &nodeFor(root, {});
      std::vector<std::string> walked;
      for (const std::string& part : parts) {
        Node& parent = *node;
        walked.push_back(part);
        const std::string id = keyId(root, walked);
        // Tested before nodeFor, whose map subscript creates the node; tested after, the child
        // would never be listed. A key given again, in any case, is listed once with its first
        // spelling.
        if (nodes_.find(id) == nodes_.end()) parent.children.push_back(part);
        node = &nodeFor(root, walked);
      }
      // A later entry with the same value name, in any case, overwrites the earlier one.
      if (entry.type != REG_NONE) node->values[lower(entry.valueName)] = Value{entry.type, entry.data};
    }
  }

  // An empty path is a root itself and exists even in an empty test registry.
  bool keyExists(std::uintptr_t root, const std::vector<std::string>& path) override {
    return path.empty() || nodes_.find(keyId(root, path)) != nodes_.end();
  }
  std::optional<Value> value(std::uintptr_t root, const std::vector<std::string>& path, std::string_view name) override {
    const auto it = nodes_.find(keyId(root, path));
    if (it == nodes_.end()) return std::nullopt;
    const auto v = it->second.values.find(lower(name));
    if (v == it->second.values.end()) return std::nullopt;
    return v->second;
  }
  std::vector<std::string> subkeys(std::uintptr_t root, const std::vector<std::string>& path) override {
    const auto it = nodes_.find(keyId(root, path));
    return it == nodes_.end() ? std::vector<std::string>{} : it->second.children;
  }

private:
  struct Node {
    std::vector<std::string> children;  // in the order they were first given
    std::map<std::string, Value> values;  // by lower-case name
  };

  // The map key of a node: the root's number in decimal, then "\" and each lower-cased part, e.g.
  // {"Software", "Foo"} under root r gives "r\software\foo".
  static std::string keyId(std::uintptr_t root, const std::vector<std::string>& path) {
    std::string id = std::to_string(root);
    for (const std::string& part : path) {
      id.push_back('\\');
      id += lower(part);
    }
    return id;
  }
  Node& nodeFor(std::uintptr_t root, const std::vector<std::string>& path) { return nodes_[keyId(root, path)]; }

  std::map<std::string, Node> nodes_;
};



// Splits an Exec value into its arguments by the desktop-entry quoting
// rules: blanks separate, "..." groups, and inside quotes a backslash
// escapes ", `, $ and itself.
std::vector<std::string> execArguments(const std::string& exec) {
  // Example: prog --x "a b\"c" becomes {"prog", "--x", a b"c}. Outside quotes a backslash is an
  // ordinary character; an unclosed quote runs to the end and its word is still kept.
  std::vector<std::string> args;
  std::string current;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]) != nullptr) {
        current.push_back(exec[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) args.push_back(current);
      current.clear();
      inWord = false;
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else {
      current.push_back(c);
      inWord = true;
    }
  }
  if (inWord) args.push_back(current);
  return args;
}

// Field codes: the file and URL codes become the placeholder "%1", "%%" a
// percent sign; the others have nothing to stand for here and go.
std::string expandFieldCodes(const std::string& arg, bool& dropWhole) {
  std::string out;
  dropWhole = false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%' || i + 1 >= arg.size()) {
      out.push_back(arg[i]);
      continue;
    }
    const char code = arg[++i];
    switch (code) {
      case 'f':
      case 'F':
      case 'u':
      case 'U': out += "%1"; break;
      case '%': out.push_back('%'); break;
      default:
        // %i, %c, %k and the deprecated codes: an argument that was only
        // the code disappears.
        if (arg.size() == 2) dropWhole = true;
        break;
    }
  }
  return out;
}

std::mutex backendMutex;
std::shared_ptr<Backend> testBackend;

// The system backend is built on the first call (a function-local static, initialized once even
// across threads). The returned shared_ptr keeps a test backend alive through the caller's
// expression even if ClearTestRegistry runs meanwhile.
std::shared_ptr<Backend> currentBackend() {
  static const std::shared_ptr<Backend> system = registry::SystemRegistryBackend();
  std::lock_guard lock(backendMutex);
  return testBackend ? testBackend : system;
}

// Any other non-null handle is taken as a RegistryKey from RegOpenKey and copied into out.
bool resolve(HKEY key, RegistryKey& out) {
  if (key == nullptr) return false;
  if (isPredefined(key)) {
    out.root = rootId(key);
    out.path.clear();
    return true;
  }
  out = *key;
  return true;
}

}  // namespace

// Example: env FOO=1 /usr/bin/foo --new-window %U loses env and FOO=1, passes the check since the
// rest are an option and the placeholder, and becomes "/usr/bin/foo" --new-window "%1".
std::string DesktopExecToCommandLine(const std::string& exec) {
  std::vector<std::string> args;
  for (const std::string& raw : execArguments(exec)) {
    bool drop = false;
    std::string arg = expandFieldCodes(raw, drop);
    if (!drop) args.push_back(std::move(arg));
  }
  // "env NAME=value ... program": the program is what opens the address.
  if (!args.empty() && (args[0] == "env" || args[0] == "/usr/bin/env")) {
    args.erase(args.begin());
    // Words after env are skipped up to the first that starts with "-" or has no "="; that word is
    // taken as the program.
    while (!args.empty() && !args[0].empty() && args[0][0] != '-' && args[0].find('=') != std::string::npos)
      args.erase(args.begin());
  }
  // Readers of this command keep its program and give it the address alone.
  // An entry that needs further words for that (a sandbox runner such as
  // "flatpak run <app>") gives no command, so the address goes to the
  // desktop's own opener instead of to a program that cannot open it.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != "%1" && (args[i].empty() || args[i][0] != '-')) return {};
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    // The program is always quoted and so is a lone placeholder, so that
    // readers that cut the program at the first quote pair find it whole.
    line += QuoteCommandLineWord(args[i], i == 0 || args[i] == "%1" ? QuoteMode::Always : QuoteMode::WhenNeeded);
  }
  return line;
}

// The four bytes of a REG_DWORD value, low byte first: 0x12345678 gives 78 56 34 12.
std::string RegistryDword(DWORD value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The sub-key extends the base's path unless it starts with "\", which restarts at the root: under
// HKCU\Software, "Foo\Bar" opens HKCU\Software\Foo\Bar and "\Foo" opens HKCU\Foo. A null or empty
// sub-key opens a new handle to the base. Result stays null on failure; a success must be closed
// once with RegCloseKey.
LSTATUS RegOpenKey(HKEY root, const char* subKey, HKEY* result) {
  if (result == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  RegistryKey base{};
  if (!resolve(root, base)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  const std::string_view sub = subKey != nullptr ? subKey : "";
  RegistryKey opened{base.root, sub.substr(0, 1) == "\\" ? std::vector<std::string>{} : base.path};
  for (std::string& part : splitPath(sub)) opened.path.push_back(std::move(part));
  if (!currentBackend()->keyExists(opened.root, opened.path)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  *result = new RegistryKey(std::move(opened));
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM /*access*/, HKEY* result) {
  if (options != 0) {
    if (result != nullptr) *result = nullptr;
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  }
  return RegOpenKey(root, subKey, result);
}

// Every non-predefined handle is deleted as a RegistryKey, so it must come from RegOpenKey and be
// closed only once.
LSTATUS RegCloseKey(HKEY key) {
  if (key == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (!isPredefined(key)) delete key;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Size counts the bytes including, for REG_SZ, the added zero: "abc" needs 4, so a Size of 3 gives
// ERROR_MORE_DATA with Size set to 4 and nothing copied; a null Data just reports 4.
LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* type, unsigned char* data, DWORD* size) {
  RegistryKey k{};
  if (!resolve(key, k)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (data != nullptr && size == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  const auto v = currentBackend()->value(k.root, k.path, name != nullptr ? name : "");
  if (!v) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  if (type != nullptr) *type = v->type;
  std::string bytes = v->data;
  if (v->type == REG_SZ) bytes.push_back('\0');
  if (size == nullptr) return static_cast<LSTATUS>(ERROR_SUCCESS);
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  if (*size < needed) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Reads the sub-key's default value. A key without one gives an empty string of Size 1, not an
// error; a default of another type gives ERROR_INVALID_DATA.
LSTATUS RegQueryValue(HKEY key, const char* subKey, char* data, std::int32_t* size) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKey(key, subKey, &opened);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return status;
  RegistryKey k = *opened;
  RegCloseKey(opened);
  const auto v = currentBackend()->value(k.root, k.path, "");
  std::string text;
  if (v) {
    if (v->type != REG_SZ) return static_cast<LSTATUS>(ERROR_INVALID_DATA);
    text = v->data;
  }
  if (size == nullptr) return data == nullptr ? static_cast<LSTATUS>(ERROR_SUCCESS) : static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  const auto needed = static_cast<std::int32_t>(text.size() + 1);
  if (data == nullptr) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  if (*size < needed) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  std::memcpy(data, text.c_str(), text.size() + 1);
  *size = needed;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// The sub-key list is fetched anew on each call. Size counts the zero: "Foo" needs 4; a smaller or
// null buffer gives ERROR_MORE_DATA without the needed size.
LSTATUS RegEnumKey(HKEY key, DWORD index, char* name, DWORD size) {
  RegistryKey k{};
  if (!resolve(key, k)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  const std::vector<std::string> names = currentBackend()->subkeys(k.root, k.path);
  if (index >= names.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
  const std::string& n = names[index];
  if (name == nullptr || n.size() + 1 > size) return static_cast<LSTATUS>(ERROR_MORE_DATA);
  std::memcpy(name, n.c_str(), n.size() + 1);
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Built outside the lock and swapped in whole, replacing any earlier test registry. Open keys hold
// only a root and a path, so later calls on them read the new contents.
void SetTestRegistry(const std::vector<TestRegistryEntry>& contents) {
  auto backend = std::make_shared<TestBackend>(contents);
  std::lock_guard lock(backendMutex);
  testBackend = std::move(backend);
}

void ClearTestRegistry() {
  std::lock_guard lock(backendMutex);
  testBackend.reset();
}

}  // namespace qorv::platform
