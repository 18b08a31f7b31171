// Resources on Windows: the program's own Win32 resources, compiled from the
// same tables as the Linux build's generated sources (cmake/Resources.cmake,
// cmake/Catalogue.cmake), come first; tables registered at run time follow.
//
// Texts are read from the string-table blocks directly rather than through
// LoadStringA, which would squeeze them into the ANSI code page: the layer's
// texts are UTF-8. A string table cannot tell an empty text from a missing
// one, so the catalogue generator lists the ids of its empty texts in the
// RCDATA resource QORVEMPTYSTRINGS ("41015,41020"), which is read here.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/system/ResourceTables.h"
#include "platform/system/Resources.h"
#include "platform/system/win32/WinApi.h"

namespace qorv::platform {
namespace {

std::span<const unsigned char> moduleResource(const char* name, const char* type) {
  const ::HRSRC found = ::FindResourceA(nullptr, name, type);
  if (found == nullptr) return {};
  const ::HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  const ::DWORD size = ::SizeofResource(nullptr, found);
  if (data == nullptr || size == 0) return {};
  return {static_cast<const unsigned char*>(data), size};
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The text of Id in the program's string table; false when the table has
// none (or an empty one).
bool tableString(unsigned id, std::string& text) {
  const auto block = moduleResource(MAKEINTRESOURCEA(id / 16 + 1), RT_STRING);
  // Sixteen texts, each a count of UTF-16 units and the units.
  std::size_t at = 0;
  for (unsigned index = 0; index < 16 && at + 2 <= block.size(); ++index) {
    const std::size_t length = block[at] | (static_cast<std::size_t>(block[at + 1]) << 8);
    at += 2;
    if (at + 2 * length > block.size()) return false;
    if (index == id % 16) {
      if (length == 0) return false;
      std::wstring wide(length, L'\0');
      std::memcpy(wide.data(), block.data() + at, 2 * length);
      const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0,
                                              nullptr, nullptr);
      if (bytes <= 0) return false;
      text.assign(static_cast<std::size_t>(bytes), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), text.data(), bytes, nullptr,
                            nullptr);
      return true;
    }
    at += 2 * length;
  }
  return false;
}

bool listedEmpty(unsigned id) {
  const auto list = moduleResource("QORVEMPTYSTRINGS", RT_RCDATA);
  const std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
  const std::string wanted = std::to_string(id);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool FindStringResource(unsigned id, std::string& text) {
  if (tableString(id, text)) return true;
  if (listedEmpty(id)) {
    text.clear();
    return true;
  }
  return resources::FindRegisteredString(id, text);
}

std::span<const unsigned char> FindResource(std::string_view name, std::string_view type) {
  // The resource compiler keeps names and types in upper case; RCDATA is
  // one of the system's numbered types.
  const std::string upperName = upper(name);
  const std::string upperType = upper(type);
  const char* systemType = upperType == "RCDATA" ? RT_RCDATA : upperType.c_str();
  if (!upperName.empty() && !upperType.empty()) {
    const auto found = moduleResource(upperName.c_str(), systemType);
    if (!found.empty()) return found;
  }
  return resources::FindRegisteredBinary(name, type);
}

}  // namespace qorv::platform
