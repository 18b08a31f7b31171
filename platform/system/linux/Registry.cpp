// The desktop registry backend: the file-type keys of HKEY_CLASSES_ROOT
// answered from the XDG MIME associations and desktop entries.
#include "platform/system/Registry.h"

#include "platform/core/SysUtils.h"
#include "platform/system/Process.h"
#include "platform/system/RegistryBackend.h"

#include <gio/gio.h>
#include <glib.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qorv::platform {

namespace {

using registry::lower;
using registry::rootId;
using registry::Value;

// Takes the variable only when it is set and starts with '/'; an unset, empty or relative value
// such as "data" gives the fallback instead.
std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value == '/' ? std::string(value) : fallback;
}

// With HOME unset this gives "", so the fallbacks built on it become "/.local/share" and
// "/.config" at the file-system root.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// Splits on ':' and keeps only absolute parts: "a::/b:/c/" gives {"/b", "/c/"}. Allowing start ==
// size lets a trailing colon yield one last empty part, which is dropped like the others.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(':', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part.front() == '/') parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The user's folder comes first, then the system ones, and earlier folders win in every lookup
// below. An unset or empty XDG_DATA_DIRS falls back to the two standard system folders.
std::vector<std::string> dataFolders() {
  std::vector<std::string> folders{envOr("XDG_DATA_HOME", homeFolder() + "/.local/share")};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (std::string& d : splitList(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share")) {
    folders.push_back(std::move(d));
  }
  return folders;
}

// The mimeapps.list files, most important first.
std::vector<std::string> mimeAppsFiles() {
  // XDG_CURRENT_DESKTOP is split by hand and lowercased, keeping relative parts: "GNOME:Ubuntu"
  // gives "gnome" and "ubuntu", so each folder offers gnome-mimeapps.list, then
  // ubuntu-mimeapps.list, then mimeapps.list.
  std::vector<std::string> desktops;
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::string text(current);
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto end = text.find(':', start);
      std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty()) desktops.push_back(lower(part));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Config folders come before the data folders' applications subfolders, and within each folder
  // the desktop-specific files come before the plain one.
  std::vector<std::string> folders{envOr("XDG_CONFIG_HOME", homeFolder() + "/.config")};
  const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
  for (std::string& d : splitList(configDirs != nullptr && *configDirs != '\0' ? configDirs : "/etc/xdg")) {
    folders.push_back(std::move(d));
  }
  for (const std::string& d : dataFolders()) folders.push_back(d + "/applications");
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    for (const std::string& desktop : desktops) files.push_back(folder + "/" + desktop + "-mimeapps.list");
    files.push_back(folder + "/mimeapps.list");
  }
  return files;
}

// Owns one GKeyFile and frees it when destroyed; copying is deleted so the same file is never
// freed twice.
struct KeyFile {
  GKeyFile* file = g_key_file_new();
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() { g_key_file_free(file); }
  bool load(const std::string& path) {
    return g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE;
  }
  // A missing group or key gives an empty list, and empty items are skipped, so "a;;b;" yields
  // {"a", "b"}.
  std::vector<std::string> list(const char* group, const std::string& key) {
    std::vector<std::string> result;
    gsize length = 0;
    gchar** items = g_key_file_get_string_list(file, group, key.c_str(), &length, nullptr);
    if (items == nullptr) return result;
    for (gsize i = 0; i < length; ++i) {
      if (items[i][0] != '\0') result.emplace_back(items[i]);
    }
    g_strfreev(items);
    return result;
  }
  std::optional<std::string> string(const char* group, const char* key) {
    gchar* text = g_key_file_get_string(file, group, key, nullptr);
    if (text == nullptr) return std::nullopt;
    std::string result(text);
    g_free(text);
    return result;
  }
  // A missing key or a value that is not a boolean reads as false.
  bool boolean(const char* group, const char* key) {
    return g_key_file_get_boolean(file, group, key, nullptr) != FALSE;
  }
};

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file named Name in Folder, found without regard to letter case
// when no file has exactly that name, since registry names ignore case.
std::optional<std::string> fileInFolder(const std::string& folder, const std::string& name) {
  // The exact name is tried first, so the folder is read only when that fails.
  const std::string direct = folder + "/" + name;
  if (isRegularFile(direct)) return direct;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  const std::string wanted = lower(name);
  // The first case-insensitive match in readdir order wins, so names differing only in case are
  // picked in no fixed order.
  while (const struct dirent* entry = ::readdir(dir)) {
    if (lower(entry->d_name) == wanted && isRegularFile(folder + "/" + entry->d_name)) {
      found = folder + "/" + entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The file of desktop entry Id; a "-" in the id may stand for a subfolder.
std::optional<std::string> desktopFile(const std::string& id) {
  // Ids containing '/' or ".." are refused, so a lookup only reaches files directly in an
  // applications folder or in one of its subfolders.
  if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::nullopt;
  for (const std::string& folder : dataFolders()) {
    if (auto direct = fileInFolder(folder + "/applications", id)) return direct;
    // Only the first dash splits: "kde-org.app.desktop" is also looked for as
    // applications/kde/org.app.desktop. Each data folder tries both forms before the next folder
    // is tried.
    const auto dash = id.find('-');
    if (dash != std::string::npos) {
      if (auto nested = fileInFolder(folder + "/applications/" + id.substr(0, dash), id.substr(dash + 1))) return nested;
    }
  }
  return std::nullopt;
}

struct DesktopEntry {
  std::string name;
  std::string exec;
};

// Only an entry that is found, parses, is not Hidden and has a non-empty Exec counts as an
// application; every key for a desktop id rests on this. Name may be empty.
std::optional<DesktopEntry> loadDesktopEntry(const std::string& id) {
  const auto path = desktopFile(id);
  if (!path) return std::nullopt;
  KeyFile file;
  if (!file.load(*path)) return std::nullopt;
  if (file.boolean("Desktop Entry", "Hidden")) return std::nullopt;
  const auto exec = file.string("Desktop Entry", "Exec");
  if (!exec || exec->empty()) return std::nullopt;
  DesktopEntry entry;
  entry.name = file.string("Desktop Entry", "Name").value_or("");
  entry.exec = *exec;
  return entry;
}

// The group loop is outermost, so a Default Applications entry in any file beats an Added
// Associations entry in a more important one. Ids whose entries do not load are skipped, and
// mimeinfo.cache is consulted only after every mimeapps.list.
std::optional<std::string> defaultApplication(const std::string& mimeType) {
  const std::vector<std::string> files = mimeAppsFiles();
  for (const char* group : {"Default Applications", "Added Associations"}) {
    for (const std::string& path : files) {
      KeyFile file;
      if (!file.load(path)) continue;
      for (const std::string& id : file.list(group, mimeType)) {
        if (loadDesktopEntry(id)) return id;
      }
    }
  }
  for (const std::string& folder : dataFolders()) {
    KeyFile file;
    if (!file.load(folder + "/applications/mimeinfo.cache")) continue;
    for (const std::string& id : file.list("MIME Cache", mimeType)) {
      if (loadDesktopEntry(id)) return id;
    }
  }
  return std::nullopt;
}

// Case is ignored: ".PDF" maps to "application/pdf" from the table without asking GIO. "." and
// "pdf" are refused.
std::optional<std::string> mimeTypeOfExtension(const std::string& extension) {
  static const std::map<std::string, std::string> kKnown = {
      {".html", "text/html"}, {".htm", "text/html"}, {".shtml", "text/html"},
      {".xhtml", "application/xhtml+xml"}, {".txt", "text/plain"}, {".pdf", "application/pdf"},
      {".xml", "application/xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
  };
  const std::string ext = lower(extension);
  if (ext.size() < 2 || ext.front() != '.') return std::nullopt;
  const auto it = kKnown.find(ext);
  if (it != kKnown.end()) return it->second;
  // Other extensions are guessed by GIO from a name alone, "file.ext", with no content to inspect.
  const std::string probe = "file" + ext;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  if (type == nullptr) return std::nullopt;
  gchar* mime = g_content_type_get_mime_type(type);
  g_free(type);
  if (mime == nullptr) return std::nullopt;
  std::string result(mime);
  g_free(mime);
  // A generic or uncertain guess counts as no type, so such an extension has no key at all.
  if (result == "application/octet-stream" || uncertain) return std::nullopt;
  return result;
}

// Answers only under HKEY_CLASSES_ROOT, with two key shapes: ".ext" alone, and a desktop id
// optionally followed by shell, open, command.
class DesktopBackend final : public registry::Backend {
public:
  bool keyExists(std::uintptr_t root, const std::vector<std::string>& path) override {
    // The empty path is the root key itself and exists under every root.
    if (path.empty()) return true;
    if (root != rootId(HKEY_CLASSES_ROOT)) return false;
    if (path.size() == 1 && path[0].front() == '.') return mimeTypeOfExtension(path[0]).has_value();
    if (!loadDesktopEntry(path[0])) return false;
    static const char* const kChain[] = {"shell", "open", "command"};
    if (path.size() > 4) return false;
    // Each further name must match the next link of the chain: {"firefox.desktop", "shell",
    // "open"} exists; {"firefox.desktop", "shell", "edit"} does not.
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (!SameText(path[i], kChain[i - 1])) return false;
    }
    return true;
  }

  std::optional<Value> value(std::uintptr_t root, const std::vector<std::string>& path, std::string_view name) override {
    // keyExists is checked first because the code below dereferences *mime and entry without
    // checking them again.
    if (root != rootId(HKEY_CLASSES_ROOT) || path.empty() || !keyExists(root, path)) return std::nullopt;
    if (path.size() == 1 && path[0].front() == '.') {
      const auto mime = mimeTypeOfExtension(path[0]);
      // For ".html", "Content Type" gives "text/html" and the default value gives the default
      // desktop id, itself a key whose shell\open\command holds the command line.
      if (SameText(name, "Content Type")) return Value{REG_SZ, *mime};
      if (!name.empty()) return std::nullopt;
      const auto app = defaultApplication(*mime);
      if (!app) return std::nullopt;
      return Value{REG_SZ, *app};
    }
    if (!name.empty()) return std::nullopt;
    const auto entry = loadDesktopEntry(path[0]);
    // The id key's default value is the entry's Name, and the command key's is its Exec converted
    // by DesktopExecToCommandLine; the shell and open keys have no values.
    if (path.size() == 1) return Value{REG_SZ, entry->name};
    if (path.size() == 4) return Value{REG_SZ, DesktopExecToCommandLine(entry->exec)};
    return std::nullopt;
  }

  std::vector<std::string> subkeys(std::uintptr_t root, const std::vector<std::string>& path) override {
    // Extension keys report no subkeys; each level of a desktop id lists only the next link of the
    // chain.
    if (root != rootId(HKEY_CLASSES_ROOT) || path.empty() || path[0].front() == '.' || !keyExists(root, path)) return {};
    switch (path.size()) {
      case 1: return {"shell"};
      case 2: return {"open"};
      case 3: return {"command"};
      default: return {};
    }
  }

};

}  // namespace

// Each call makes a new backend; DesktopBackend has no fields, so instances are interchangeable.
std::shared_ptr<registry::Backend> registry::SystemRegistryBackend() { return std::make_shared<DesktopBackend>(); }

}  // namespace qorv::platform
