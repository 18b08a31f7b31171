/*
 * Reads the rollout and halt entry values into a TChannelRollout and decides whether an
 * installation takes a release. TakesRelease refuses a halted release and otherwise asks
 * InRollout, which hashes the installation ID with the release name into one of 100 buckets.
 * ParseInstallationID reads the decimal ID those calls take.
 */
#include "support/auRollout.h"

#include <string>

#include "platform/crypto/Crypto.h"

namespace qorv {

// Returns an empty text on success; Rollout is assigned only after both values pass, so on an
// error it keeps what it held.
std::string ParseRollout(const std::string& RolloutValue, const std::string& HaltValue, TChannelRollout& Rollout) {
  TChannelRollout read;
  if (!RolloutValue.empty()) {
    // "0" to "100", no sign, no fraction, no leading zero: one spelling per
    // share, so that what the publisher reads is what launchers do.
    const bool digits = RolloutValue.size() <= 3 && RolloutValue.find_first_not_of("0123456789") == std::string::npos &&
                        (RolloutValue.size() == 1 || RolloutValue[0] != '0');
    // At most three digits, so std::stoi cannot overflow; "250" passes the digit test and is
    // refused here, and "007" is refused by the leading-zero test.
    if (!digits || std::stoi(RolloutValue) > 100)
      return "the rollout \"" + RolloutValue + "\" is not a whole percentage from 0 to 100";
    read.Percent = std::stoi(RolloutValue);
  }
  if (!HaltValue.empty()) {
    if (HaltValue != "0" && HaltValue != "1") return "the halt \"" + HaltValue + "\" is not 0 or 1";
    read.Halted = HaltValue == "1";
  }
  Rollout = read;
  return {};
}

bool InRollout(std::uint64_t ID, const std::string& Release, int Percent) {
  if (Percent >= 100) return true;
  if (Percent <= 0) return false;
  // The bucket depends on ID and Release together: one installation always gets the same answer
  // for one release, but may fall on either side for the next.
  const platform::Sha256Digest digest = platform::Sha256("qorv-rollout " + std::to_string(ID) + " " + Release);
  std::uint64_t mixed = 0;
  // The first eight digest bytes, read as a big-endian number.
  for (std::size_t i = 0; i < 8; ++i) mixed = mixed << 8 | digest[i];
  // 2^64 is so much larger than 100 that the remainder's bias is nil.
  return mixed % 100 < static_cast<std::uint64_t>(Percent);
}

bool TakesRelease(const TChannelRollout& Rollout, std::uint64_t ID, const std::string& Release) {
  return !Rollout.Halted && InRollout(ID, Release, Rollout.Percent);
}

bool ParseInstallationID(std::string_view Text, std::uint64_t& ID) {
  // UINT64_MAX has 20 digits; the overflow test refuses larger 20-digit values, such as
  // "18446744073709551616" at its last digit.
  if (Text.empty() || Text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  ID = value;
  return true;
}

}  // namespace qorv
