// The information file's entries and download list, the signed channel's
// verification against tampered files, and the promise that a signed file
// reads, for a launcher that ignores the new entries, as the plain one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "tests/support/ChannelReading.h"

namespace {

using namespace qorv;
using namespace qorv::platform;

// Each row pins one rule of Value. Keys match without regard to case, and the first entry of a key
// wins even when it is empty. A plain value ends at a control character (line break, NUL, tab) or
// at the end of the text, and keeps its blanks. A key must follow '#' directly and be followed by
// '=', so "url" does not find "#url1" and "date" does not find "#update". An entry need not begin
// a line ("text before #version=3", "#a#version=4").
TEST(InfoEntries, ValuesByTheEntryRules) {
  struct Row {
    std::string text;
    std::string key;
    bool braced;
    std::string expected;
  };
  // A value of exactly kMaxInfoValue characters reads whole; one character more makes the whole
  // value read as empty rather than cut short.
  const std::string longValue(kMaxInfoValue, 'v');
  // A 32-character key is found and a 33-character one is not.
  const std::string key32(32, 'k'), key33(33, 'k');
  const std::vector<Row> rows = {
      {"#version=1.0.0.7\r\n#method=0\r\n", "version", false, "1.0.0.7"},
      {"#VERSION=1.0.0.7\r\n", "version", false, "1.0.0.7"},
      {"#URL1=HTTP://Host/File.EXE\r\n", "url1", false, "HTTP://Host/File.EXE"},
      {"#url1=http://h/a\r\n", "URL1", false, "http://h/a"},
      {"#version=1\n#version=2\n", "version", false, "1"},
      {"#version=\r\n#version=2\r\n", "version", false, ""},
      {std::string("#version=1.0\0.7", 15), "version", false, "1.0"},
      {"#version=1.0\t7", "version", false, "1.0"},
      {"#version= 1.0.0.7 \r\n", "version", false, " 1.0.0.7 "},
      {"#version=1.0.0.7", "version", false, "1.0.0.7"},
      {"text before #version=3 and after", "version", false, "3 and after"},
      {"#a#version=4\r\n", "version", false, "4"},
      {"#url1=http://h/a\r\n", "url", false, ""},
      {"#update=x\r\n", "date", false, ""},
      {"#url=" + longValue + "\r\n", "url", false, longValue},
      {"#url=" + longValue + "v\r\n", "url", false, ""},
      {"#" + key32 + "=v\r\n", key32, false, "v"},
      {"#" + key33 + "=v\r\n", key33, false, ""},
      {"#message={two\r\nlines}\r\n", "message", true, "two\r\nlines"},
      {"#message={no closing brace\r\n#url1=x", "message", true, "no closing brace\r\n#url1=x"},
      {"#MESSAGE={Case Kept}", "message", true, "Case Kept"},
      {"#message=plain\r\n#message={braced}", "message", true, "braced"},
      {"#message=plain\r\n#message={braced}", "message", false, "plain"},
      {"#message={}\r\n#message={second}", "message", true, ""},
      {std::string("#message={a\0b}", 14), "message", true, std::string("a\0b", 3)},
      {"#version", "version", false, ""},
      {"version=1", "version", false, ""},
      {"", "version", false, ""},
  };
  // The failure message shows at most 80 characters of the text, because the long-value rows would
  // otherwise flood the output.
  for (const Row& row : rows) {
    const TInfoEntries entries(row.text);
    EXPECT_EQ(entries.Value(row.key, row.braced), row.expected)
        << "text \"" << row.text.substr(0, 80) << "\" key " << row.key << (row.braced ? " braced" : "");
  }
}

// Offset gives the index of the value's first byte in the text. "version" starts at 11 in
// "ab#version=1...", where "1\r\n" begins. An empty value's offset is where its line break starts,
// and a braced value's offset is the byte after '{'. An absent key gives npos, and so does a plain
// entry looked up as braced.
TEST(InfoEntries, OffsetsOfValues) {
  const std::string text = "ab#version=1\r\n#date=\r\n#message={m}";
  const TInfoEntries entries(text);
  EXPECT_EQ(entries.Offset("version", false), text.find("1\r\n"));
  EXPECT_EQ(entries.Offset("date", false), text.find("\r\n#message"));
  EXPECT_EQ(entries.Offset("message", true), text.find("m}"));
  EXPECT_EQ(entries.Offset("url", false), std::string::npos);
  EXPECT_EQ(entries.Offset("version", true), std::string::npos);
}

// The rows fit this reading: the unnumbered entry and url0 are taken first when they are not
// empty, then url<n> is taken only when n is one past the list's current length, and the list ends
// at the first missing or empty numbered entry. Row 4 shows it: [U], then url0 gives [U, Z], then
// url3 gives [U, Z, C]; url1 and url2 are passed over.
TEST(InfoEntries, DownloadListNumbering) {
  struct Row {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"#url=U\r\n#url1=A\r\n#url2=B\r\n", {"U", "B"}},
      {"#url1=A\r\n#url2=B\r\n#url4=D\r\n", {"A", "B"}},
      {"#url0=Z\r\n", {"Z"}},
      {"#url=U\r\n#url0=Z\r\n#url1=A\r\n#url2=B\r\n#url3=C\r\n", {"U", "Z", "C"}},
      {"#url2=B\r\n#url1=A\r\n", {"A", "B"}},
      {"#URL1=A\r\n#Url2=B\r\n", {"A", "B"}},
      {"#url1=\r\n#url2=B\r\n", {}},
      {"#url=\r\n#url1=A\r\n", {"A"}},
      {"#url2=B\r\n", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    const TInfoEntries entries(row.text);
    EXPECT_EQ(InfoDownloadList(entries), row.expected) << row.text;
  }

  // kMaxInfoURLs + 5 consecutive entries from url1 give a list cut at kMaxInfoURLs, whose last
  // element is the entry with that number.
  std::string many;
  for (int n = 1; n <= kMaxInfoURLs + 5; ++n) many += "#url" + std::to_string(n) + "=u" + std::to_string(n) + "\n";
  const TInfoEntries entries(many);
  const auto list = InfoDownloadList(entries);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kMaxInfoURLs));
  EXPECT_EQ(list.back(), "u" + std::to_string(kMaxInfoURLs));
}

// ParseExpiry takes only the exact form YYYY-MM-DDTHH:MM:SSZ. It requires real calendar dates
// (2028-02-29 passes, 2026-02-29 fails), years 1900 to 9999, an upper-case T and Z, and nothing
// after the Z. Every accepted text formats back to itself.
TEST(ChannelTimes, ExpiryTextsStrictly) {
  struct Row {
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"2026-02-28T23:59:59Z", true},  {"2028-02-29T00:00:00Z", true},  {"1900-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:59Z", true},  {"2026-02-29T00:00:00Z", false}, {"2026-13-01T00:00:00Z", false},
      {"2026-01-01T24:00:00Z", false}, {"2026-01-01T00:60:00Z", false}, {"2026-01-01T00:00:60Z", false},
      {"2026-1-01T00:00:00Z", false},  {"2026-01-01t00:00:00Z", false}, {"2026-01-01T00:00:00z", false},
      {"2026-01-01T00:00:00", false},  {"2026-01-01T00:00:00Z ", false}, {"2026-01-01 00:00:00Z", false},
      {"1899-12-31T00:00:00Z", false}, {"+026-01-01T00:00:00Z", false}, {"", false},
  };
  for (const Row& row : rows) {
    TDateTime value = -1;
    EXPECT_EQ(ParseExpiry(row.text, value), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(FormatExpiry(value), row.text);
    }
  }
  TDateTime value = 0;
  ASSERT_TRUE(ParseExpiry("2026-03-04T05:06:07Z", value));
  // The parsed value is a TDateTime: the whole days of the date plus the time of day as a fraction
  // of a day.
  EXPECT_DOUBLE_EQ(value, EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
  // Values outside the accepted years format as empty: 0, and the day after 9999-12-31.
  EXPECT_EQ(FormatExpiry(0), "");
  EXPECT_EQ(FormatExpiry(EncodeDate(9999, 12, 31) + 1), "");
  EXPECT_GT(UniversalNow(), EncodeDate(2020, 1, 1));
}

// A channel of two files, signed with a key made for the test.
struct Channel {
  Ed25519PrivateKey secret{};
  Ed25519PublicKey pub{};
  TChannelRelease release;
  TDateTime now = 0;
  std::string text;

  // Generates a fresh key pair for each test. The release has two files, the second of size 0 with
  // the digest of the empty string, and the signed text is written once here.
  Channel() {
    EXPECT_TRUE(Ed25519Generate(secret, pub));
    now = EncodeDate(2026, 6, 1) + EncodeTime(12, 0, 0, 0);
    release.Version = "1.0.0.7";
    release.Date = "06/01/2026";
    release.Method = 0;
    release.Message = "Version 1.0.0.7.\r\nSecond line.";
    release.Files = {{"http://portal.test/Qorv.exe", 3, Sha256("abc")},
                     {"http://portal.test/data/Help.chm", 0, Sha256("")}};
    // TDateTime counts days, so the channel expires thirty days after now. Every check at c.now is
    // therefore well inside the expiry.
    release.Expires = now + 30;
    std::string why;
    text = WriteChannel(release, secret, &why);
    EXPECT_FALSE(text.empty()) << why;
  }

  // The text before the signature entry.
  std::string Body() const { return text.substr(0, text.find("#signature=")); }
  // Signs exactly the given body bytes and appends the signature entry. Tests re-sign altered
  // bodies this way so that the check under test is reached instead of a signature mismatch.
  std::string Signed(const std::string& body, const Ed25519PrivateKey& key) const {
    Ed25519Signature signature{};
    EXPECT_TRUE(Ed25519Sign(key, body, signature));
    return body + "#signature=" + ToHex(signature) + "\r\n";
  }
  std::string Signed(const std::string& body) const { return Signed(body, secret); }
};

// Replaces only the first occurrence. A missing pattern fails the test and leaves the text
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Removes one entry from its start through the "\r\n" that ends its line; the writer's lines end
// that way.
std::string WithoutLine(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + text.substr(text.find("\r\n", at) + 2);
}

// The written text is trusted as it is, with its final "\r\n" dropped, and with a lone line feed
// in place of that pair. Every accepted form yields the same files and expiry as the release.
TEST(VerifyChannel, TrustsWhatWasWritten) {
  const Channel c;
  // Drops the "\r\n" that the writer puts after the signature entry.
  const std::string bare = c.text.substr(0, c.text.size() - 2);
  for (const std::string& text : {c.text, bare, bare + "\n"}) {
    const TChannelVerdict verdict = VerifyChannel(text, c.pub, c.now);
    ASSERT_TRUE(verdict.Trusted) << verdict.Reason;
    EXPECT_EQ(verdict.Reason, "");
    ASSERT_EQ(verdict.Files.size(), c.release.Files.size());
    for (std::size_t i = 0; i < verdict.Files.size(); ++i) {
      EXPECT_EQ(verdict.Files[i].URL, c.release.Files[i].URL);
      EXPECT_EQ(verdict.Files[i].Size, c.release.Files[i].Size);
      EXPECT_EQ(verdict.Files[i].Digest, c.release.Files[i].Digest);
    }
    EXPECT_EQ(FormatExpiry(verdict.Expires), FormatExpiry(c.release.Expires));
  }
}

// Texts that are not re-signed fail at the signature. Texts re-signed with c.Signed get past it
// and fail at the later check each row names. Every refusal carries its exact reason and no files.
TEST(VerifyChannel, TamperedChannelsAreRefusedWithTheirReason) {
  const Channel c;
  Ed25519PrivateKey otherSecret{};
  Ed25519PublicKey otherPub{};
  ASSERT_TRUE(Ed25519Generate(otherSecret, otherPub));
  const std::string body = c.Body();
  const std::string expires = FormatExpiry(c.release.Expires);
  const std::string digest1 = ToHex(c.release.Files[0].Digest);
  const std::string url2 = c.release.Files[1].URL;

  struct Row {
    std::string name;
    std::string text;
    TDateTime now;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"unsigned", body, c.now, "the information file is not signed"},
      {"signed by another key", c.Signed(body, otherSecret), c.now,
       "the signature does not verify with the channel's key"},
      {"one byte of the version changed", Replaced(c.text, "1.0.0.7\r\n", "1.0.0.8\r\n"), c.now,
       "the signature does not verify with the channel's key"},
      {"a URL changed", Replaced(c.text, "#url1=http://portal.test/", "#url1=http://portal.evil/"), c.now,
       "the signature does not verify with the channel's key"},
      {"an entry appended after the signature", c.text + "#url=http://evil.test/x.exe\r\n", c.now,
       "bytes follow the signature"},
      {"a second line break after the signature", c.text + "\r\n", c.now, "bytes follow the signature"},
      {"expired", c.text, c.release.Expires + 1.0 / 86400, "the information file expired on " + expires},
      {"expired to the second", c.text, c.release.Expires, "the information file expired on " + expires},
      {"a digest of the wrong length", c.Signed(Replaced(body, digest1, digest1.substr(1))), c.now,
       "file entry 1 is malformed: the digest is not 64 hexadecimal digits"},
      {"a missing file entry", c.Signed(WithoutLine(body, "#file2=")), c.now, "no file entry for URL " + url2},
      {"a file entry for a URL not in the list", c.Signed(body + "#file3=1 " + digest1 + " http://evil.test/x\r\n"),
       c.now, "file entry 3 names a URL not in the download list: http://evil.test/x"},
      {"two file entries for one URL", c.Signed(body + "#file3=3 " + digest1 + " " + url2 + "\r\n"), c.now,
       "file entries 2 and 3 both name URL " + url2},
      {"a size that is no number", c.Signed(Replaced(body, "#file1=3 ", "#file1=-3 ")), c.now,
       "file entry 1 is malformed: the size is not a decimal number"},
      {"a file entry without URL", c.Signed(Replaced(body, "#file1=3 " + digest1 + " http://portal.test/Qorv.exe",
                                                     "#file1=3 " + digest1)),
       c.now, "file entry 1 is malformed: it is not SIZE SHA256 URL"},
      {"a signature of 127 digits", body + "#signature=" + std::string(127, 'a') + "\r\n", c.now,
       "the signature is not 128 hexadecimal digits"},
      {"a signature that is not hexadecimal", body + "#signature=" + std::string(128, 'g') + "\r\n", c.now,
       "the signature is not 128 hexadecimal digits"},
      {"a signature inside a line", c.Signed(body + "x"), c.now, "the signature entry does not begin a line"},
      {"a message open into the signature", c.Signed(body + "#message={"), c.now,
       "the signature entry does not begin a line"},
      {"no expiry", c.Signed(WithoutLine(body, "#expires=")), c.now, "the information file has no expiry"},
      {"a local expiry", c.Signed(Replaced(body, expires, expires.substr(0, 19))), c.now,
       "the expiry \"" + expires.substr(0, 19) + "\" is not a universal time YYYY-MM-DDTHH:MM:SSZ"},
  };
  for (const Row& row : rows) {
    const TChannelVerdict verdict = VerifyChannel(row.text, c.pub, row.now);
    EXPECT_FALSE(verdict.Trusted) << row.name;
    EXPECT_EQ(verdict.Reason, row.reason) << row.name;
    EXPECT_TRUE(verdict.Files.empty()) << row.name;
  }
}

// A braced message without its closing brace reads to the end of the text (see the "no closing
// brace" row above). An older launcher would therefore take the signature into the message, so
// verification refuses it even though the signature entry begins a line.
TEST(VerifyChannel, AnUnclosedMessageCannotReachIntoTheSignature) {
  const Channel c;
  const std::string closed = "#message={Version 1.0.0.7.\r\nSecond line.}\r\n";
  const std::string open = c.Signed(Replaced(c.Body(), closed, "#message={open\r\n"));
  const TChannelVerdict verdict = VerifyChannel(open, c.pub, c.now);
  EXPECT_FALSE(verdict.Trusted);
  EXPECT_EQ(verdict.Reason, "the message is not closed before the signature");
  EXPECT_TRUE(VerifyChannel(c.Signed(Replaced(c.Body(), closed, "#message={closed}\r\n")), c.pub, c.now).Trusted);
}

// With method 2, a body without any file entries is trusted and gives no files. The same body with
// method 0 is refused at its first URL.
TEST(VerifyChannel, ARedirectNeedsNoFileEntries) {
  Channel c;
  const std::string body = Replaced(WithoutLine(WithoutLine(c.Body(), "#file1="), "#file2="), "#method=0", "#method=2");
  const TChannelVerdict verdict = VerifyChannel(c.Signed(body), c.pub, c.now);
  EXPECT_TRUE(verdict.Trusted) << verdict.Reason;
  EXPECT_TRUE(verdict.Files.empty());
  const TChannelVerdict selfUpgrade = VerifyChannel(c.Signed(Replaced(body, "#method=2", "#method=0")), c.pub, c.now);
  EXPECT_FALSE(selfUpgrade.Trusted);
  EXPECT_EQ(selfUpgrade.Reason, "no file entry for URL " + c.release.Files[0].URL);
}

// What a launcher that knows nothing of the new entries reads.
using channeltest::Read;
using channeltest::Reading;

// Removing the entries an older launcher does not know (expiry, file entries, signature) must
// leave every value it reads unchanged. It must also leave each value equal to the release's own
// field. The "by date" row keeps a '{', a bare line feed and a trailing blank in its message
// verbatim.
TEST(WriteChannel, ReadsAsTheFileWithoutTheNewEntries) {
  Channel c;
  struct Row {
    std::string name;
    TChannelRelease release;
  };
  TChannelRelease oneFile = c.release;
  oneFile.Files.resize(1);
  oneFile.Message = "";
  TChannelRelease byDate = c.release;
  byDate.Version = "";
  byDate.Method = 1;
  byDate.Message = "Blanks kept: { and\nbare line feeds. ";
  const std::vector<Row> rows = {{"two files", c.release}, {"one file, no message", oneFile}, {"by date", byDate}};
  for (const Row& row : rows) {
    const std::string text = WriteChannel(row.release, c.secret);
    ASSERT_FALSE(text.empty()) << row.name;
    std::string plain = text;
    // Only entries that are present are removed; the one-file release writes no #file2 entry, and
    // WithoutLine would fail the test on a missing line.
    for (const char* start : {"#expires=", "#file1=", "#file2=", "#signature="})
      if (plain.find(start) != std::string::npos) {
        plain = WithoutLine(plain, start);
      }
    // No file entry may be left over, so the plain form holds only what an older launcher reads.
    EXPECT_EQ(plain.find("#file"), std::string::npos) << row.name;
    const Reading signedReading = Read(text), plainReading = Read(plain);
    EXPECT_EQ(signedReading, plainReading) << row.name;
    std::vector<std::string> urls;
    for (const auto& f : row.release.Files) urls.push_back(f.URL);
    EXPECT_EQ(signedReading.list, urls) << row.name;
    EXPECT_EQ(signedReading.version, row.release.Version) << row.name;
    EXPECT_EQ(signedReading.date, row.release.Date) << row.name;
    EXPECT_EQ(signedReading.method, std::to_string(row.release.Method)) << row.name;
    EXPECT_EQ(signedReading.message, row.release.Message) << row.name;
    EXPECT_TRUE(VerifyChannel(text, c.pub, c.now).Trusted) << row.name;
  }

  // And as a file written by hand in the old form, the example of the
  // administrators' documentation.
  const std::string byHand =
      "#version=1.0.0.7\r\n#date=06/01/2026\r\n#method=0\r\n#url1=http://portal.test/Qorv.exe\r\n"
      "#url2=http://portal.test/data/Help.chm\r\n#message={Version 1.0.0.7.\r\nSecond line.}\r\n";
  // The written channel reads the same as the documented form written by hand, so existing readers
  // see the same download list, version, date, method and message.
  EXPECT_EQ(Read(c.text), Read(byHand));
}

// Each row changes one field of the valid release, and the writer must return no text and give the
// row's exact reason. A '}' would end a braced message early, a '#' followed by '=' would start an
// entry of its own, and a control character would end a plain value.
TEST(WriteChannel, RefusesWhatWouldNotReadBack) {
  const Channel c;
  struct Row {
    std::string name;
    TChannelRelease release;
    std::string why;
  };
  std::vector<Row> rows;
  // Each row starts from a copy of c.release, so it differs from a writable release by its one
  // change only.
  auto add = [&](const std::string& name, auto change, const std::string& why) {
    TChannelRelease r = c.release;
    change(r);
    rows.push_back({name, r, why});
  };
  add("a closing brace in the message", [](TChannelRelease& r) { r.Message = "a } b"; }, "the message holds \"}\"");
  add("an entry in the message", [](TChannelRelease& r) { r.Message = "see #url=http://x"; },
      "the message holds \"#\" followed by \"=\"");
  add("a line break in the version", [](TChannelRelease& r) { r.Version = "1.0\r\n#url=x"; },
      "the version holds a control character");
  add("an entry in a URL", [](TChannelRelease& r) { r.Files[0].URL = "http://h/#url0=x"; },
      "the URL of file 1 holds \"#\" followed by \"=\"");
  add("an empty URL", [](TChannelRelease& r) { r.Files[1].URL = ""; }, "the URL of file 2 is empty");
  add("a URL twice", [](TChannelRelease& r) { r.Files[1].URL = r.Files[0].URL; }, "the URL of file 2 is named twice");
  add("a negative size", [](TChannelRelease& r) { r.Files[1].Size = -1; }, "file 2 has a negative size");
  // The reason text gives kMaxChannelFileSize as eighteen nines, so one more needs nineteen
  // digits.
  add("a size of 19 digits", [](TChannelRelease& r) { r.Files[1].Size = kMaxChannelFileSize + 1; },
      "file 2 is larger than 999999999999999999 bytes");
  add("method 3", [](TChannelRelease& r) { r.Method = 3; }, "the method is not 0, 1 or 2");
  add("no file", [](TChannelRelease& r) { r.Files.clear(); }, "the release has no file");
  add("no version nor date", [](TChannelRelease& r) { r.Version = r.Date = ""; },
      "the release has neither a version nor a date");
  // An expiry of 0 is refused for the same range that makes FormatExpiry(0) empty.
  add("no expiry", [](TChannelRelease& r) { r.Expires = 0; }, "the expiry is outside the years 1900 to 9999");
  // The URL is nine characters past kMaxInfoValue. A reader would read a value that long as empty,
  // as the long-value rows above show.
  add("a long URL", [](TChannelRelease& r) { r.Files[0].URL = "http://h/" + std::string(kMaxInfoValue, 'a'); },
      "the URL of file 1 is longer than 8192 characters");
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(WriteChannel(row.release, c.secret, &why), "") << row.name;
    EXPECT_EQ(why, row.why) << row.name;
  }
}

}  // namespace

namespace {

// The writer and the readers share one bound on a file's size: the largest
// size written reads back, and one more is neither written nor read.
TEST(WriteChannel, WritesEverySizeTheReadersTakeAndNoOther) {
  // The largest size the writer takes must verify and come back unchanged.
  const Channel c;
  TChannelRelease largest = c.release;
  largest.Files[0].Size = kMaxChannelFileSize;
  std::string why;
  const std::string text = WriteChannel(largest, c.secret, &why);
  ASSERT_FALSE(text.empty()) << why;
  const TChannelVerdict verdict = VerifyChannel(text, c.pub, c.now);
  ASSERT_TRUE(verdict.Trusted) << verdict.Reason;
  EXPECT_EQ(verdict.Files[0].Size, kMaxChannelFileSize);

  const std::string digits = std::to_string(kMaxChannelFileSize);
  const std::string entry = "#file1=" + digits + " ";
  const std::string written = text.substr(0, text.find("#signature="));
  ASSERT_NE(written.find(entry), std::string::npos);
  std::string longer = written;
  // Puts "1" followed by as many zeros as the largest size has digits in its place. With eighteen
  // nines that is 10^18, exactly one more. The reader refuses it with the same reason as a size
  // that is not a number.
  longer.replace(longer.find(entry), entry.size(), "#file1=1" + std::string(digits.size(), '0') + " ");
  const TChannelVerdict refused = VerifyChannel(c.Signed(longer), c.pub, c.now);
  EXPECT_FALSE(refused.Trusted);
  EXPECT_EQ(refused.Reason, "file entry 1 is malformed: the size is not a decimal number");
}

}  // namespace
