// The version a launcher file carries, for tools that must know it without
// running the file (qorv-release refuses a program file of another version
// than the release it publishes). Every launcher build compiles the text
// QORV_VERSION_MARKER_PREFIX, its version number and a zero byte into the
// file (app/VersionMarker.cpp.in); a Windows build's version resource will
// carry the number too.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#define QORV_VERSION_MARKER_PREFIX "QORV-VERSION="

namespace qorv {

// The version numbers marked in Bytes, in the order found: each is the
// prefix followed by digits and dots and then a zero byte. The prefix
// anywhere else (as in a program that looks for it) marks nothing.
inline std::vector<std::string> VersionMarkersIn(std::string_view Bytes) {
  constexpr std::string_view prefix = QORV_VERSION_MARKER_PREFIX;
  std::vector<std::string> versions;
  for (std::size_t at = Bytes.find(prefix); at != std::string_view::npos; at = Bytes.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    const std::size_t end = Bytes.find_first_not_of("0123456789.", start);
    if (end != std::string_view::npos && end > start && Bytes[end] == '\0')
      versions.emplace_back(Bytes.substr(start, end - start));
  }
  return versions;
}

}  // namespace qorv
