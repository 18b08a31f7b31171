// auChannel: reading an upgrade information file, and its signed form.
//
// The information file is a byte text of entries "#key=value" (and, for the
// message, "#message={text}") found anywhere in it; keys match without
// regard to the case of A to Z, the first entry of a key wins, a plain value
// ends before the first control character, an empty value is absent.
// TInfoEntries reads a text once and answers every key in constant time,
// so that a hostile file of many entries costs one pass.
//
// The signed form adds entries that a reader without them ignores:
//   #expires=YYYY-MM-DDTHH:MM:SSZ       universal time after which the file
//                                       is refused
//   #file1=SIZE SHA256 URL, #file2=...  one per URL of the download list,
//                                       naming it whole (numbering of its own,
//                                       the first missing number ends it)
//   #rollout=PERCENT, #halt=1           a staged or halted release
//                                       (support/auRollout.h)
//   #patchN=FROM SIZE SHA256 URL,       a patch that makes the file of
//   #patchN.2=..., up to .16            #fileN from the file whose digest
//                                       is FROM (support/auPatch.h)
//   #signature=128 hexadecimal digits   Ed25519 over every byte before the
//                                       "#" of this entry; only a final line
//                                       break may follow it
// docs/channel-format.md describes it for the administrators who write it.
//
// Threads: everything here is reentrant. Failures: results, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "support/auRollout.h"

namespace qorv {

// Values longer than this count as absent; the download list stops at
// kMaxInfoURLs entries.
inline constexpr std::size_t kMaxInfoValue = 8192;
inline constexpr int kMaxInfoURLs = 1000;

class TInfoEntries {
public:
  // Text must outlive the entries: values are cut from it when asked for.
  explicit TInfoEntries(const std::string& Text);
  TInfoEntries(std::string&&) = delete;
  // Key matches without regard to the case of A to Z; keys longer than 32
  // characters are never found. Empty when absent.
  std::string Value(const std::string& Key, bool Braced) const;
  // Where Key's value begins in the text, std::string::npos when the entry
  // is absent (an empty value has an offset too).
  std::size_t Offset(const std::string& Key, bool Braced) const;

private:
  const std::string& text_;
  std::unordered_map<std::string, std::size_t> plain_;
  std::unordered_map<std::string, std::size_t> braced_;
};

// The URLs of "url", "url0" and then "url<N>" from the first number after
// the ones found, up to the first missing number.
std::vector<std::string> InfoDownloadList(const TInfoEntries& Entries);

// The largest file size an entry may give: 18 decimal digits. Readers
// refuse a longer size, and the writer refuses to write one.
inline constexpr std::int64_t kMaxChannelFileSize = 999'999'999'999'999'999;

// A patch that makes a file of the release from an earlier file, the one
// whose digest is From; Size and Digest are the patch's own.
struct TChannelPatch {
  platform::Sha256Digest From{};
  std::int64_t Size = 0;
  platform::Sha256Digest Digest{};
  std::string URL;
};
inline constexpr int kMaxPatchesPerFile = 16;

struct TChannelFile {
  std::string URL;
  std::int64_t Size = 0;
  platform::Sha256Digest Digest{};
  // At most kMaxPatchesPerFile, in the order of their entries.
  std::vector<TChannelPatch> Patches{};
};

struct TChannelVerdict {
  bool Trusted = false;
  // Why the file is refused, in words, for people; empty when trusted.
  std::string Reason;
  // Every URL of the download list with its size and digest.
  std::vector<TChannelFile> Files;
  // Universal time, days since 30 December 1899.
  platform::TDateTime Expires = 0;
  // The share of installations offered the release, and its halt.
  TChannelRollout Rollout;
};

// Checks a whole information file against Key at the universal time Now:
// the signature entry ends the file and begins a line, the signature is
// Key's over the bytes before it, a message entry is closed before it, the
// file has not expired, and every URL of its download list has exactly one
// well-formed file entry (and no file entry names another URL). Thus every
// value a reader of the file takes lies in the signed bytes. A redirect
// (method 2) downloads nothing, so its URLs may go without file entries;
// Files then holds those that have one. A rollout or halt entry that is not
// well formed refuses the file too.
TChannelVerdict VerifyChannel(const std::string& Text, const platform::Ed25519PublicKey& Key,
                              platform::TDateTime NowUtc);

// The current universal time, days since 30 December 1899.
platform::TDateTime UniversalNow();

// "YYYY-MM-DDTHH:MM:SSZ" for a universal time, to the nearest second; and
// back, strictly (that form only, a real date and time), false otherwise.
std::string FormatExpiry(platform::TDateTime Value);
bool ParseExpiry(const std::string& Text, platform::TDateTime& Value);

// What qorv-release writes: the entries of a release and the signature.
struct TChannelRelease {
  std::string Version;
  std::string Date;  // MM/DD/YYYY
  int Method = 0;
  std::string Message;
  std::vector<TChannelFile> Files;  // URLs in download order, url1, url2, ...
  platform::TDateTime Expires = 0;  // universal time
  // Written only when it stages (below 100) or halts the release.
  TChannelRollout Rollout;
};
// Lines end in CR LF. Empty (and Why, when given, says why) for a release
// that cannot be written so that it reads back the same: a value holding a
// control character or longer than kMaxInfoValue, a message holding "}",
// any value holding "#" followed later by "=" (it would read as an entry of
// its own), no version and no date, a method other than 0, 1 or 2, no file
// or more than kMaxInfoURLs, an empty URL, a negative size or one above
// kMaxChannelFileSize, an expiry outside the years 1900 to 9999, a
// rollout outside 0 to 100.
std::string WriteChannel(const TChannelRelease& Release, const platform::Ed25519PrivateKey& Key,
                         std::string* Why = nullptr);

}  // namespace qorv
