// What a launcher that knows nothing of the signed channel's new entries
// reads from an information file: the download list and the version, date,
// method and message entries. The channel tests and the fuzz target hold a
// signed file to reading exactly as its plain form does. Test code; no test
// framework, so that the fuzz target can use it too.
#pragma once

#include <string>
#include <vector>

#include "support/auChannel.h"

namespace qorv::channeltest {

struct Reading {
  std::vector<std::string> list;
  std::string version, date, method, message;
  bool operator==(const Reading&) const = default;
};

inline Reading Read(const std::string& text) {
  const TInfoEntries entries(text);
  return {InfoDownloadList(entries), entries.Value("version", false), entries.Value("date", false),
          entries.Value("method", false), entries.Value("message", true)};
}

}  // namespace qorv::channeltest
