/*
 * Reads and writes a signed release channel file of "#key=value" lines and decides whether one may
 * be trusted. TInfoEntries indexes each key's first occurrence in one pass, keeping offsets into
 * the text. VerifyChannel checks the signature over every byte before the signature entry, then
 * the expiry, rollout, file and patch entries and their agreement with the download list.
 * WriteChannel refuses any release whose values would read back differently, writes the entries
 * with CRLF line ends and appends the signature of all of them last. The parse helpers return an
 * empty string on success and a reason otherwise.
 */
#include "support/auChannel.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "platform/core/SysUtils.h"
#include "platform/system/Time.h"

namespace qorv {

using platform::TDateTime;

namespace {

// No key anyone reads is longer; an opening with a longer key is skipped,
// so that a file of many "#...=" spans costs one pass.
constexpr std::size_t kMaxKey = 32;
// Its length is how far the signature's offset lies past the "#" that opens the entry.
constexpr std::string_view kSignatureOpening = "#signature=";
// A 64-byte Ed25519 signature, two hex digits per byte.
constexpr std::size_t kSignatureDigits = 128;
constexpr double kSecondsPerDay = 86400.0;
// Days since 30 December 1899 of 1 January 1900 and of 1 January 10000.
constexpr double kFirstExpiry = 2.0;
constexpr double kPastLastExpiry = 2958466.0;

// Empty text is not a number.
bool IsDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Unchecked for overflow: its callers pass at most four digits, already checked by IsDigits.
int Number(std::string_view Digits) {
  int n = 0;
  for (char c : Digits) n = n * 10 + (c - '0');
  return n;
}

// The one way a file entry may be written: "SIZE SHA256 URL", single
// blanks, the URL last so that it may hold blanks of its own.
std::string ParseFileEntry(const std::string& Value, TChannelFile& File) {
  // blank2 stays npos when there is no first blank, so one check covers both zero blanks and one
  // blank.
  const std::size_t blank1 = Value.find(' ');
  const std::size_t blank2 = blank1 == std::string::npos ? blank1 : Value.find(' ', blank1 + 1);
  if (blank2 == std::string::npos) return "it is not SIZE SHA256 URL";
  const std::string_view value(Value);
  const std::string_view size = value.substr(0, blank1);
  const std::string_view digest = value.substr(blank1 + 1, blank2 - blank1 - 1);
  // A leading zero is refused except in "0" itself, so each size has one spelling; a sign or blank
  // is no digit.
  if (!IsDigits(size) || (size.size() > 1 && size[0] == '0')) return "the size is not a decimal number";
  // Each digit is added only while the sum stays within the bound, so a
  // longer size never overflows.
  File.Size = 0;
  for (char c : size) {
    // The test is File.Size * 10 + d <= kMaxChannelFileSize rewritten with a division, so a
    // product past the bound is never formed.
    if (File.Size > (kMaxChannelFileSize - (c - '0')) / 10) return "the size is not a decimal number";
    File.Size = File.Size * 10 + (c - '0');
  }
  if (!platform::FromHex(digest, File.Digest)) return "the digest is not 64 hexadecimal digits";
  // The URL is everything after the second blank, blanks included; a value ending in that blank
  // has none.
  if (blank2 + 1 >= Value.size()) return "it names no URL";
  File.URL = Value.substr(blank2 + 1);
  return {};
}

// "FROM SIZE SHA256 URL": the earlier file's digest, then as a file entry.
std::string ParsePatchEntry(const std::string& Value, TChannelPatch& Patch) {
  // The first blank ends the earlier digest; the rest must parse as a file entry, whose fault is
  // returned as it stands.
  const std::size_t blank = Value.find(' ');
  if (blank == std::string::npos || !platform::FromHex(std::string_view(Value).substr(0, blank), Patch.From))
    return "the earlier file's digest is not 64 hexadecimal digits";
  TChannelFile file;
  std::string fault = ParseFileEntry(Value.substr(blank + 1), file);
  if (!fault.empty()) return fault;
  Patch.Size = file.Size;
  Patch.Digest = file.Digest;
  Patch.URL = std::move(file.URL);
  return {};
}

// "patchN" for the first patch of file N, "patchN.K" for the K-th.
std::string PatchKey(std::size_t File, std::size_t K) {
  // File 3 gives "patch3" for K 1 and "patch3.2" for K 2.
  return "patch" + std::to_string(File) + (K == 1 ? "" : "." + std::to_string(K));
}

// Such a value would read back as an opening of its own: TInfoEntries takes any "#" with a later
// "=" as a key.
bool IsEntryLikeValue(std::string_view Value) {
  const std::size_t hash = Value.find('#');
  return hash != std::string_view::npos && Value.find('=', hash) != std::string_view::npos;
}

// Why a plain value cannot be written so that it reads back whole; empty
// when it can.
std::string PlainValueFault(const std::string& Name, const std::string& Value) {
  // Each test mirrors how Value reads back: a longer value reads as absent, a control character
  // ends it, and "#...=" opens a new entry.
  if (Value.size() > kMaxInfoValue) return Name + " is longer than " + std::to_string(kMaxInfoValue) + " characters";
  for (char c : Value)
    if (static_cast<unsigned char>(c) < 32) return Name + " holds a control character";
  if (IsEntryLikeValue(Value)) return Name + " holds \"#\" followed by \"=\"";
  return {};
}

// Only the reason is set; Trusted is left untouched, and VerifyChannel sets it true only after
// every check.
TChannelVerdict Refused(std::string Reason) {
  TChannelVerdict verdict;
  verdict.Reason = std::move(Reason);
  return verdict;
}

}  // namespace

// --- Entries -------------------------------------------------------------------

TInfoEntries::TInfoEntries(const std::string& Text) : text_(Text) {
  // The first "=" after each "#" only moves forward, so finding all of
  // them is one pass too.
  std::size_t eq = 0;
  // Each "#" pairs with the first "=" after it, and eq is searched again only once it lies at or
  // before the current "#". In "#a=1#b=2" the "#" at 0 finds "=" at 2, and the "#" at 4 finds "="
  // at 6. A "#" with no later "=" ends the scan.
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '#') continue;
    if (eq <= i) {
      eq = Text.find('=', i + 1);
      if (eq == std::string::npos) break;
    }
    // Keys longer than kMaxKey are not indexed, which also skips a stray "#" in running text far
    // from the next "=".
    if (eq - i - 1 > kMaxKey) continue;
    // Keys are lower-cased, so "#URL=" and "#url=" are one key.
    std::string key = platform::LowerCase(std::string_view(Text).substr(i + 1, eq - i - 1));
    // A value starting with "{" is indexed both ways: braced just inside the brace, plain at the
    // brace itself. try_emplace keeps each key's first occurrence, so a later repeat never
    // replaces it.
    if (eq + 1 < Text.size() && Text[eq + 1] == '{') braced_.try_emplace(key, eq + 2);
    plain_.try_emplace(std::move(key), eq + 1);
  }
}

// Keys past kMaxKey were never indexed, so they are refused before lower-casing.
std::size_t TInfoEntries::Offset(const std::string& Key, bool Braced) const {
  if (Key.size() > kMaxKey) return std::string::npos;
  const auto& map = Braced ? braced_ : plain_;
  const auto it = map.find(platform::LowerCase(Key));
  return it == map.end() ? std::string::npos : it->second;
}

// Empty both for a missing key and for a present key with an empty value; callers treat both as
// absent.
std::string TInfoEntries::Value(const std::string& Key, bool Braced) const {
  const std::size_t start = Offset(Key, Braced);
  if (start == std::string::npos) return {};
  std::size_t end = start;
  // A braced value runs to the first "}" or, without one, to the end of the text, so it may span
  // lines.
  if (Braced) {
    end = text_.find('}', start);
    if (end == std::string::npos) end = text_.size();
  } else {
    while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 32 && end - start <= kMaxInfoValue) ++end;
    // A plain value ends at the first control character, so at a line end; one longer than
    // kMaxInfoValue reads as absent rather than cut short.
    if (end - start > kMaxInfoValue) return {};
  }
  return text_.substr(start, end - start);
}

// The list is "url" and "url0" when present, then numbered keys; numbering picks up after how many
// of those two were found, so with neither it starts at "url1" and with "url" alone at "url2". It
// stops at the first missing key or at kMaxInfoURLs URLs.
std::vector<std::string> InfoDownloadList(const TInfoEntries& Entries) {
  std::vector<std::string> list;
  for (const char* key : {"url", "url0"}) {
    std::string url = Entries.Value(key, false);
    if (!url.empty()) list.push_back(std::move(url));
  }
  for (int n = static_cast<int>(list.size()) + 1; static_cast<int>(list.size()) < kMaxInfoURLs; ++n) {
    std::string url = Entries.Value("url" + std::to_string(n), false);
    if (url.empty()) break;
    list.push_back(std::move(url));
  }
  return list;
}

// --- Times ---------------------------------------------------------------------

TDateTime UniversalNow() {
  // The system's UTC time as a TDateTime; if either encoding fails the result is 0.
  platform::SYSTEMTIME now{};
  platform::GetSystemTime(&now);
  TDateTime date = 0, time = 0;
  if (!platform::TryEncodeDate(now.wYear, now.wMonth, now.wDay, date) ||
      !platform::TryEncodeTime(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, time))
    return 0;
  return date + time;
}

// Empty outside 1 January 1900 to the end of 9999, the test written so that not-a-number fails
// too. Value is rounded to whole seconds before splitting: 2.5 days gives 216000 seconds, day 2
// and 43200 seconds, so "1900-01-01T12:00:00Z".
std::string FormatExpiry(TDateTime Value) {
  if (!(Value >= kFirstExpiry && Value < kPastLastExpiry)) return {};
  const long long seconds = std::llround(Value * kSecondsPerDay);
  const long long days = seconds / 86400, rest = seconds % 86400;
  int year = 0, month = 0, day = 0;
  if (!platform::DecodeDate(static_cast<TDateTime>(days), year, month, day)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

// Accepts exactly 20 characters with fixed separators; TryEncodeDate and TryEncodeTime check the
// ranges, a date before 1900 is refused, and four year digits keep the year at most 9999.
bool ParseExpiry(const std::string& Text, TDateTime& Value) {
  const std::string_view t(Text);
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return false;
  const std::string_view year = t.substr(0, 4), month = t.substr(5, 2), day = t.substr(8, 2), hour = t.substr(11, 2),
                         minute = t.substr(14, 2), second = t.substr(17, 2);
  for (std::string_view part : {year, month, day, hour, minute, second})
    if (!IsDigits(part)) return false;
  TDateTime date = 0, time = 0;
  if (!platform::TryEncodeDate(Number(year), Number(month), Number(day), date) ||
      !platform::TryEncodeTime(Number(hour), Number(minute), Number(second), 0, time) || date < kFirstExpiry)
    return false;
  Value = date + time;
  return true;
}

// --- Verification --------------------------------------------------------------

TChannelVerdict VerifyChannel(const std::string& Text, const platform::Ed25519PublicKey& Key, TDateTime NowUtc) {
  // Nothing is trusted until every check below has passed.
  const TInfoEntries entries(Text);

  // Where the signature sits decides which bytes count, so it comes first.
  const std::size_t sigStart = entries.Offset("signature", false);
  if (sigStart == std::string::npos) return Refused("the information file is not signed");
  // sigStart lies past "#signature=", so hashPos is that "#" itself: the signed part is every byte
  // before it.
  const std::size_t hashPos = sigStart - kSignatureOpening.size();
  // The signature runs to the first control character and must then be exactly 128 hex digits.
  std::size_t sigEnd = sigStart;
  while (sigEnd < Text.size() && static_cast<unsigned char>(Text[sigEnd]) >= 32) ++sigEnd;
  platform::Ed25519Signature signature{};
  if (sigEnd - sigStart != kSignatureDigits ||
      !platform::FromHex(std::string_view(Text).substr(sigStart, kSignatureDigits), signature))
    return Refused("the signature is not 128 hexadecimal digits");
  const std::string_view tail = std::string_view(Text).substr(sigEnd);
  // At most one line end may follow, so nothing unsigned can trail the signature.
  if (!tail.empty() && tail != "\n" && tail != "\r\n") return Refused("bytes follow the signature");
  // A signed part that ends inside a line would let a plain value run on
  // into the signature's own text.
  if (hashPos == 0 || Text[hashPos - 1] != '\n') return Refused("the signature entry does not begin a line");
  // The signature is checked before any other entry is believed.
  if (!platform::Ed25519Verify(Key, std::string_view(Text).substr(0, hashPos), signature))
    return Refused("the signature does not verify with the channel's key");

  // A message may span lines, so its closing brace must lie inside the signed part too.
  const std::size_t messageStart = entries.Offset("message", true);
  if (messageStart != std::string::npos) {
    const std::size_t close = Text.find('}', messageStart);
    if (close == std::string::npos || close > hashPos)
      return Refused("the message is not closed before the signature");
  }

  TChannelVerdict verdict;
  const std::string expires = entries.Value("expires", false);
  // An absent and an empty expiry both refuse.
  if (expires.empty()) return Refused("the information file has no expiry");
  if (!ParseExpiry(expires, verdict.Expires))
    return Refused("the expiry \"" + expires + "\" is not a universal time YYYY-MM-DDTHH:MM:SSZ");
  // Written so that a clock that reads as not-a-number refuses too.
  if (!(NowUtc < verdict.Expires)) return Refused("the information file expired on " + expires);
  // ParseRollout's fault is returned as it stands.
  if (std::string fault = ParseRollout(entries.Value("rollout", false), entries.Value("halt", false), verdict.Rollout);
      !fault.empty())
    return Refused(fault);

  // The file entries by URL, each URL once.
  std::unordered_map<std::string, std::pair<int, TChannelFile>> byURL;
  // File entries are read from file1 up to the first missing number, so a gap ends the list.
  for (int n = 1;; ++n) {
    const std::string value = entries.Value("file" + std::to_string(n), false);
    if (value.empty()) break;
    // The check follows the read, so exactly kMaxInfoURLs entries pass and one more refuses.
    if (n > kMaxInfoURLs) return Refused("more than " + std::to_string(kMaxInfoURLs) + " file entries");
    TChannelFile file;
    const std::string fault = ParseFileEntry(value, file);
    if (!fault.empty()) return Refused("file entry " + std::to_string(n) + " is malformed: " + fault);
    // Patches are read from "patchN" up to the first missing one; past kMaxPatchesPerFile none are
    // read.
    for (int k = 1; k <= kMaxPatchesPerFile; ++k) {
      const std::string key = PatchKey(static_cast<std::size_t>(n), static_cast<std::size_t>(k));
      const std::string patchValue = entries.Value(key, false);
      if (patchValue.empty()) break;
      TChannelPatch patch;
      const std::string patchFault = ParsePatchEntry(patchValue, patch);
      // key.substr(5) drops "patch", so "patch3.2" is reported as patch entry 3.2.
      if (!patchFault.empty()) return Refused("patch entry " + key.substr(5) + " is malformed: " + patchFault);
      file.Patches.push_back(std::move(patch));
    }
    const std::string url = file.URL;
    // On a repeated URL try_emplace finds the earlier entry, whose number goes into the reason.
    const auto [it, added] = byURL.try_emplace(url, n, std::move(file));
    if (!added)
      return Refused("file entries " + std::to_string(it->second.first) + " and " + std::to_string(n) +
                     " both name URL " + url);
  }

  const std::string method = entries.Value("method", false);
  // Only the first character is compared; method 2 lets listed URLs go without a file entry, every
  // other method needs one for each.
  const bool redirect = !method.empty() && method[0] == '2';
  const std::vector<std::string> list = InfoDownloadList(entries);
  std::unordered_set<std::string> listed;
  // verdict.Files follows the download list's order, not the file numbers.
  for (const std::string& url : list) {
    listed.insert(url);
    const auto it = byURL.find(url);
    if (it == byURL.end()) {
      if (redirect) continue;
      return Refused("no file entry for URL " + url);
    }
    verdict.Files.push_back(it->second.second);
  }
  // The converse check: a file entry whose URL the download list does not carry refuses.
  for (const auto& [url, numbered] : byURL)
    if (!listed.contains(url))
      return Refused("file entry " + std::to_string(numbered.first) + " names a URL not in the download list: " + url);

  verdict.Trusted = true;
  return verdict;
}

// --- Writing -------------------------------------------------------------------

std::string WriteChannel(const TChannelRelease& Release, const platform::Ed25519PrivateKey& Key, std::string* Why) {
  // Every refusal returns an empty string, so an empty result means failure; Why, when given, says
  // why.
  auto refuse = [&](std::string reason) {
    if (Why != nullptr) *Why = std::move(reason);
    return std::string();
  };
  if (Release.Version.empty() && Release.Date.empty()) return refuse("the release has neither a version nor a date");
  if (Release.Method < 0 || Release.Method > 2) return refuse("the method is not 0, 1 or 2");
  if (Release.Files.empty()) return refuse("the release has no file");
  if (Release.Files.size() > static_cast<std::size_t>(kMaxInfoURLs))
    return refuse("the release has more than " + std::to_string(kMaxInfoURLs) + " files");
  const std::string expires = FormatExpiry(Release.Expires);
  if (expires.empty()) return refuse("the expiry is outside the years 1900 to 9999");
  if (std::string fault = PlainValueFault("the version", Release.Version); !fault.empty()) return refuse(fault);
  if (std::string fault = PlainValueFault("the date", Release.Date); !fault.empty()) return refuse(fault);
  // The braced message ends at its first "}", so one inside would cut it short.
  if (Release.Message.find('}') != std::string::npos) return refuse("the message holds \"}\"");
  if (IsEntryLikeValue(Release.Message)) return refuse("the message holds \"#\" followed by \"=\"");
  if (Release.Rollout.Percent < 0 || Release.Rollout.Percent > 100) return refuse("the rollout is not 0 to 100");

  // CRLF line ends: the "\n" before the signature's "#" is what VerifyChannel requires.
  const char* eol = "\r\n";
  std::string text;
  // An empty version or date is left out, since an empty value reads back as absent anyway.
  if (!Release.Version.empty()) text += "#version=" + Release.Version + eol;
  if (!Release.Date.empty()) text += "#date=" + Release.Date + eol;
  text += "#method=" + std::to_string(Release.Method) + eol;
  std::unordered_set<std::string> urls;
  // URLs are numbered from url1 in the release's order, which is the order VerifyChannel returns
  // the files in.
  for (std::size_t i = 0; i < Release.Files.size(); ++i) {
    const TChannelFile& file = Release.Files[i];
    const std::string name = "the URL of file " + std::to_string(i + 1);
    if (file.URL.empty()) return refuse(name + " is empty");
    if (std::string fault = PlainValueFault(name, file.URL); !fault.empty()) return refuse(fault);
    if (file.Size < 0) return refuse("file " + std::to_string(i + 1) + " has a negative size");
    // What every reader would refuse (ParseFileEntry).
    if (file.Size > kMaxChannelFileSize)
      return refuse("file " + std::to_string(i + 1) + " is larger than " + std::to_string(kMaxChannelFileSize) +
                    " bytes");
    if (!urls.insert(file.URL).second) return refuse(name + " is named twice");
    text += "#url" + std::to_string(i + 1) + "=" + file.URL + eol;
  }
  if (!Release.Message.empty()) text += "#message={" + Release.Message + "}" + eol;
  text += "#expires=" + expires + eol;
  // A rollout of 100 writes no entry, and the halt entry appears only when halted.
  if (Release.Rollout.Percent < 100) text += "#rollout=" + std::to_string(Release.Rollout.Percent) + eol;
  if (Release.Rollout.Halted) text += std::string("#halt=1") + eol;
  for (std::size_t i = 0; i < Release.Files.size(); ++i) {
    const TChannelFile& file = Release.Files[i];
    const std::string value = std::to_string(file.Size) + " " + platform::ToHex(file.Digest) + " " + file.URL;
    // The entry's value is longer than the URL alone.
    if (value.size() > kMaxInfoValue) return refuse("the file entry of file " + std::to_string(i + 1) + " is too long");
    text += "#file" + std::to_string(i + 1) + "=" + value + eol;
  }
  for (std::size_t i = 0; i < Release.Files.size(); ++i) {
    const std::vector<TChannelPatch>& patches = Release.Files[i].Patches;
    if (patches.size() > static_cast<std::size_t>(kMaxPatchesPerFile))
      return refuse("file " + std::to_string(i + 1) + " has more than " + std::to_string(kMaxPatchesPerFile) +
                    " patches");
    for (std::size_t k = 0; k < patches.size(); ++k) {
      const TChannelPatch& patch = patches[k];
      const std::string name = "the patch " + std::to_string(k + 1) + " of file " + std::to_string(i + 1);
      if (patch.URL.empty()) return refuse(name + " has no URL");
      if (std::string fault = PlainValueFault(name, patch.URL); !fault.empty()) return refuse(fault);
      if (patch.Size < 0 || patch.Size > kMaxChannelFileSize) return refuse(name + " has a size out of bounds");
      const std::string value = platform::ToHex(patch.From) + " " + std::to_string(patch.Size) + " " +
                                platform::ToHex(patch.Digest) + " " + patch.URL;
      if (value.size() > kMaxInfoValue) return refuse(name + " is too long");
      // Written as patchN, patchN.2 and so on, the keys VerifyChannel reads.
      text += "#" + PatchKey(i + 1, k + 1) + "=" + value + eol;
    }
  }
  platform::Ed25519Signature signature{};
  // The signature covers exactly the text so far, which ends in a line end, matching the signed
  // part VerifyChannel takes.
  if (!platform::Ed25519Sign(Key, text, signature)) return refuse("the key cannot sign");
  text += std::string(kSignatureOpening) + platform::ToHex(signature) + eol;
  return text;
}

}  // namespace qorv
