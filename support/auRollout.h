// auRollout: a release offered to a share of the installations first, and
// a release its publisher has halted.
//
// The signed channel may carry "#rollout=PERCENT" (a whole number from 0 to
// 100; no entry, an empty one or 100 offers the release to everybody) and
// "#halt=1" ("0", empty or no entry: not halted). A halted release is
// offered to nobody: no new download of it starts, and an installation that
// already runs it sees nothing newer anyway. A staged release is offered to
// an installation when its number, mixed with the release's version, falls
// under the percentage: the same installations take part each time the
// channel is read, raising the percentage only adds installations, and each
// release draws its own share, so that the same users are not always first.
//
// The installation's number is drawn once, from the system's strong random
// source, and kept beside the program as "<program>.uID" (decimal digits and
// a line break). It never leaves the machine: it is read only here. The
// applier never moves or removes it, and no file an upgrade brings may end
// in its suffix (applier/ApplierNames.h).
//
// Threads: every routine is reentrant. Failures: results (false, a reason
// text), never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "applier/ApplierNames.h"

namespace qorv {

inline constexpr const char* kInstallationIDSuffix = QORV_ID_SUFFIX;

struct TChannelRollout {
  int Percent = 100;
  bool Halted = false;
};

// Reads the values of the "rollout" and "halt" entries (empty when absent).
// Empty when both are well formed; otherwise the reason the whole
// information file is refused, in words, and Rollout is left as it was.
std::string ParseRollout(const std::string& RolloutValue, const std::string& HaltValue, TChannelRollout& Rollout);

// Whether the installation numbered ID takes part in Release (the announced
// version, or its date when the channel gives no version) at Percent.
bool InRollout(std::uint64_t ID, const std::string& Release, int Percent);

// Whether the installation numbered ID takes Release as the channel stages
// it: never when halted, always at 100 or more, otherwise by its number.
bool TakesRelease(const TChannelRollout& Rollout, std::uint64_t ID, const std::string& Release);

// An installation number as written: 1 to 20 decimal digits within 64 bits.
bool ParseInstallationID(std::string_view Text, std::uint64_t& ID);

enum class TIDMaking { ReadOnly, MakeWhenAbsent };
// The number kept beside ProgramFile. With MakeWhenAbsent, a missing or
// damaged file is replaced by a newly drawn number (a file of another
// launcher that won the race to make it is read instead). False when there
// is none and none could be made (a folder the user cannot write, no random
// source); the caller then stays out of staged releases.
bool InstallationID(const std::string& ProgramFile, TIDMaking Making, std::uint64_t& ID);

}  // namespace qorv
