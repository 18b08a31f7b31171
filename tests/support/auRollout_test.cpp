// Staged and halted releases: how the signed entries read, how an
// installation's number decides its share, and the number's file beside
// the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "support/auRollout.h"
#include "tests/servers/ServerProcess.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
namespace fs = std::filesystem;
using qorv::testing::ReadAll;
using qorv::testing::TempDir;

// Each row passes its rollout and halt texts to ParseRollout. An empty rollout reads as 100, and
// an empty or "0" halt reads as not halted. Texts with a leading zero, a sign, a fraction, a
// percent sign, a space or a value above 100 are refused, as are halt texts other than "0" or "1".
TEST(Rollout, EntriesReadStrictlyAndAMalformedOneRefuses) {
  struct Row {
    std::string rollout, halt;
    int percent;
    bool halted;
    // The piece of text the returned fault must contain, e.g. "rollout \"101\"" shows that the
    // fault quotes the refused text.
    std::string fault;  // empty: well formed
  };
  const std::vector<Row> rows = {
      {"", "", 100, false, ""},     {"30", "", 30, false, ""},   {"0", "", 0, false, ""},
      {"100", "", 100, false, ""},  {"7", "1", 7, true, ""},     {"", "0", 100, false, ""},
      {"101", "", 0, false, "rollout \"101\""},  {"030", "", 0, false, "rollout"},
      {"-5", "", 0, false, "rollout"},           {"30.5", "", 0, false, "rollout"},
      {"30%", "", 0, false, "rollout"},          {" 30", "", 0, false, "rollout"},
      {"1000", "", 0, false, "rollout"},         {"", "2", 0, false, "halt \"2\""},
      {"", "yes", 0, false, "halt"},             {"50", "01", 0, false, "halt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("rollout=" + r.rollout + " halt=" + r.halt);
    // 55 and false are values no well-formed row expects, so a refused row can show that the
    // struct was not touched.
    TChannelRollout read{55, false};
    const std::string fault = ParseRollout(r.rollout, r.halt, read);
    if (r.fault.empty()) {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(read.Percent, r.percent);
      EXPECT_EQ(read.Halted, r.halted);
    } else {
      EXPECT_NE(fault.find(r.fault), std::string::npos) << fault;
      EXPECT_EQ(read.Percent, 55) << "a refused entry leaves the rollout as it was";
    }
  }
}

// The share is what it says, each release draws its own, and a higher
// percentage keeps everybody the lower one had.
TEST(Rollout, SharesGrowWithThePercentageAndDifferByRelease) {
  // With 4000 installations, the 0.03 tolerance on a 30% share allows 120 installations either
  // way.
  constexpr int kInstallations = 4000;
  std::set<std::uint64_t> at30, at60, next30;
  for (std::uint64_t id = 1; id <= kInstallations; ++id) {
    if (InRollout(id, "1.0.0.7", 30)) at30.insert(id);
    if (InRollout(id, "1.0.0.7", 60)) at60.insert(id);
    if (InRollout(id, "1.0.0.8", 30)) next30.insert(id);
    // 0 and 100 are hard bounds: they must hold for every number, not just on average.
    EXPECT_FALSE(InRollout(id, "1.0.0.7", 0));
    EXPECT_TRUE(InRollout(id, "1.0.0.7", 100));
  }
  EXPECT_NEAR(static_cast<double>(at30.size()) / kInstallations, 0.30, 0.03);
  EXPECT_NEAR(static_cast<double>(at60.size()) / kInstallations, 0.60, 0.03);
  // Raising 30 to 60 must only add installations, so nobody who already had the release loses it.
  for (std::uint64_t id : at30) EXPECT_TRUE(at60.contains(id)) << id;
  // Independent draws overlap in about 0.3 * 0.3 of the installations.
  std::size_t both = 0;
  for (std::uint64_t id : at30) both += next30.contains(id) ? 1 : 0;
  // If both releases drew the same share, the overlap would be near 0.30, far outside the 0.09 ±
  // 0.03 that independent draws give.
  EXPECT_NEAR(static_cast<double>(both) / kInstallations, 0.09, 0.03);

  const TChannelRollout halted{100, true};
  EXPECT_FALSE(TakesRelease(halted, *at30.begin(), "1.0.0.7"));
  EXPECT_TRUE(TakesRelease(TChannelRollout{30, false}, *at30.begin(), "1.0.0.7"));
}

// The number's file is the program path plus ".uID" and holds the number in decimal with a
// newline. ReadOnly only reads it, while MakeWhenAbsent creates it once and returns the same
// number afterwards.
TEST(Rollout, TheNumberIsMadeOnceBesideTheProgramAndKept) {
  TempDir folder;
  const std::string program = folder.path() + "/Qorv", other = folder.path() + "/Other";
  const std::string file = program + ".uID";
  std::uint64_t id = 0, again = 0, otherID = 0;
  // The folder is fresh, so there is no file yet: ReadOnly must fail and still create nothing.
  EXPECT_FALSE(InstallationID(program, TIDMaking::ReadOnly, id));
  EXPECT_FALSE(fs::exists(file)) << "reading makes nothing";

  ASSERT_TRUE(InstallationID(program, TIDMaking::MakeWhenAbsent, id));
  EXPECT_EQ(ReadAll(file), std::to_string(id) + "\n");
  ASSERT_TRUE(InstallationID(program, TIDMaking::MakeWhenAbsent, again));
  EXPECT_EQ(again, id);
  ASSERT_TRUE(InstallationID(program, TIDMaking::ReadOnly, again));
  EXPECT_EQ(again, id);
  // A different program path gets a file and a number of its own.
  ASSERT_TRUE(InstallationID(other, TIDMaking::MakeWhenAbsent, otherID));
  EXPECT_NE(otherID, id) << "each installation draws its own";

  // A damaged file is replaced, a readable one of any origin is taken.
  for (const std::string& damaged : {std::string("x12\n"), std::string(), std::string(70, '9')}) {
    SCOPED_TRACE(damaged);
    // The damaged texts are a non-digit prefix, an empty file and 70 nines, which is beyond 64
    // bits.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_FALSE(InstallationID(program, TIDMaking::ReadOnly, again));
    // MakeWhenAbsent treats an unreadable file like a missing one and writes a new number in the
    // same form.
    ASSERT_TRUE(InstallationID(program, TIDMaking::MakeWhenAbsent, again));
    EXPECT_EQ(ReadAll(file), std::to_string(again) + "\n");
  }
  // The largest 64-bit value followed by a CRLF line end is accepted as is.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "18446744073709551615\r\n";
  ASSERT_TRUE(InstallationID(program, TIDMaking::MakeWhenAbsent, again));
  EXPECT_EQ(again, 18446744073709551615ULL);

  // A folder the user cannot write leaves the installation without one.
  EXPECT_FALSE(InstallationID(folder.path() + "/no/such/folder/Qorv", TIDMaking::MakeWhenAbsent, again));
}

// Only plain decimal digits in 0..UINT64_MAX are accepted. A sign, a hex prefix, a trailing space,
// an empty text and one past the maximum are all refused.
TEST(Rollout, InstallationNumbersAsWritten) {
  struct Row {
    const char* text;
    bool ok;
    std::uint64_t id;
  };
  const std::vector<Row> rows = {{"0", true, 0},  {"17", true, 17}, {"18446744073709551615", true, UINT64_MAX},
                                 {"", false, 0},  {"-1", false, 0}, {"18446744073709551616", false, 0},
                                 {"1 ", false, 0}, {"0x10", false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // 99 is never an expected value. The id is only compared when parsing succeeds.
    std::uint64_t id = 99;
    EXPECT_EQ(ParseInstallationID(r.text, id), r.ok);
    if (r.ok) {
      EXPECT_EQ(id, r.id);
    }
  }
}

// The entries are part of what is signed: written by the release writer,
// read back by the verifier, and a malformed one refuses the whole file.
TEST(Rollout, TheSignedChannelCarriesTheEntries) {
  // A fresh key pair is made for each run, so both writing and verifying use a key the test
  // controls.
  Ed25519PrivateKey key{};
  Ed25519PublicKey publicKey{};
  ASSERT_TRUE(Ed25519Generate(key, publicKey));
  TChannelRelease release;
  release.Version = "1.0.0.7";
  release.Date = "12/12/2026";
  TChannelFile file;
  file.URL = "http://h/Qorv.exe";
  file.Size = 10;
  release.Files.push_back(file);
  // The expiry is placed a little after now, so the verification at UniversalNow below is still
  // within date.
  release.Expires = UniversalNow() + 30;
  // This re-signs a hand-edited body, so a refusal below comes from the entry itself and not from
  // a broken signature.
  const auto sign = [&](const std::string& body) {
    Ed25519Signature signature{};
    EXPECT_TRUE(Ed25519Sign(key, body, signature));
    return body + "#signature=" + ToHex(signature) + "\r\n";
  };

  struct Row {
    int percent;
    bool halted;
    const char* written;  // the entries' text, empty for none
  };
  // 100 and not halted writes no entry at all. The halt is written as "#halt=1", and a percent is
  // written only when it is not 100.
  for (const Row& r : std::vector<Row>{{100, false, ""}, {30, false, "#rollout=30\r\n"},
                                       {0, true, "#rollout=0\r\n#halt=1\r\n"}, {100, true, "#halt=1\r\n"}}) {
    SCOPED_TRACE(r.written);
    release.Rollout = TChannelRollout{r.percent, r.halted};
    const std::string text = WriteChannel(release, key);
    ASSERT_FALSE(text.empty());
    // The text must carry no entry line exactly when the row expects none.
    EXPECT_EQ(text.find("#rollout=") == std::string::npos && text.find("#halt=") == std::string::npos,
              std::string(r.written).empty());
    if (*r.written != '\0') {
      EXPECT_NE(text.find(r.written), std::string::npos) << text;
    }
    // The round trip: what WriteChannel signed must come back from VerifyChannel unchanged.
    const TChannelVerdict verdict = VerifyChannel(text, publicKey, UniversalNow());
    ASSERT_TRUE(verdict.Trusted) << verdict.Reason;
    EXPECT_EQ(verdict.Rollout.Percent, r.percent);
    EXPECT_EQ(verdict.Rollout.Halted, r.halted);
  }
  // 101 is refused when writing: WriteChannel returns an empty text and gives its reason through
  // the pointer.
  release.Rollout = TChannelRollout{101, false};
  std::string why;
  EXPECT_EQ(WriteChannel(release, key, &why), "");
  EXPECT_NE(why.find("rollout"), std::string::npos) << why;

  release.Rollout = TChannelRollout{};
  const std::string good = WriteChannel(release, key);
  // The body is cut at the last "#signature=" so that an entry can be appended before signing
  // again.
  const std::string body = good.substr(0, good.rfind("#signature="));
  // "#ROLLOUT=300" must still be refused with a reason naming the rollout, so the upper-case name
  // is read as the rollout entry.
  for (const std::string& entry : {std::string("#rollout=abc\r\n"), std::string("#halt=true\r\n"),
                                   std::string("#ROLLOUT=300\r\n")}) {
    SCOPED_TRACE(entry);
    const TChannelVerdict verdict = VerifyChannel(sign(body + entry), publicKey, UniversalNow());
    EXPECT_FALSE(verdict.Trusted);
    // Only the halt entry contains "alt", which chooses which of the two reasons is expected.
    EXPECT_NE(verdict.Reason.find(entry.find("alt") != std::string::npos ? "the halt" : "the rollout"),
              std::string::npos)
        << verdict.Reason;
  }
}

}  // namespace
