// The output of the diagnostic tools: one line per event on standard
// output, the event's name first, then its arguments, so that scripts can
// split a line at blanks. Texts among the arguments are quoted, with
// quotes, backslashes and control characters escaped.
//
// Threads: Line may be called from any thread (a tool's worker-side events
// print too); one lock keeps lines whole.
#pragma once

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace qorv::tools {

inline std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

inline void Line(const std::string& name, const std::string& args = {}) {
  std::lock_guard lock(OutputLock());
  std::cout << name;
  if (!args.empty()) std::cout << ' ' << args;
  std::cout << std::endl;
}

inline std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 32) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace qorv::tools
