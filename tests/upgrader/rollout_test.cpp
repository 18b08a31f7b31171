// Staged, halted and patched releases as launchers meet them: the upgrade
// component of a launcher that trusts one channel key, against nginx, and
// qorv-check playing many installations against a channel that
// qorv-release wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "platform/ui/Forms.h"
#include "support/auChannel.h"
#include "support/auPatch.h"
#include "support/auRollout.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::ReadAll;

// Registering the headless environment at static initialization puts it in place before any test
// runs; the forms, message boxes and event loop used below depend on it, and the constant exists
// only to force the call.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// The first installation number from 1 on that does, or does not, take
// Release at Percent.
std::uint64_t Installation(bool In, const std::string& Release, int Percent) {
  // Scans upward from 1 and returns the first number whose InRollout answer matches In; there is
  // no upper bound, and the tests only ask at shares of 30 and 50, where both answers occur among
  // small numbers.
  for (std::uint64_t id = 1;; ++id)
    if (InRollout(id, Release, Percent) == In) return id;
}

// Launcher-side fixture: a TauAutoUpgrader checks a Version.inf that nginx serves from root,
// signed with a key pair made per test whose public half is installed as ChannelKey; the handlers
// record what the session reported in events, started and received.
class RolloutSession : public ::testing::Test {
protected:
  void SetUp() override {
    // Every URL below points at this nginx, so a failed start stops the test before anything is
    // published.
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(Ed25519Generate(key, publicKey));
    // ChannelKey is process-wide; TearDown resets it so a later test does not inherit this test's
    // key.
    ChannelKey = publicKey;
    // English catalogue texts keep message comparisons stable; TearDown puts back wlAuto.
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    program = folder.path() + "/Qorv";
    std::ofstream(program) << "old program";
    Application->SetExeName(program);
    UpgraderPath = applierFolder.path() + "/Upgrader3.exe";
    std::ofstream(root.path() + "/Qorv.exe", std::ios::binary) << std::string(7000, 'q');
    // Created without an owner, so TearDown frees it explicitly.
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->Wizard()->Enabled = false;
    // No message boxes at all, so outcomes are visible only through the handlers below.
    up->ShowMessages = TauAutoUpgraderShowMessages{};
    up->InfoFileURL = Url("Version.inf");
    // Session waits for one of noinfo, noupdate, end or aborted, so each of these handlers can
    // finish a session.
    up->OnNoInfoFile = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("noinfo"); });
    up->OnNoUpdateAvailable = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("noupdate"); });
    up->OnFileDone = TAUFileDoneEvent(nullptr, [this](TObject*, const std::string& name) {
      events.push_back("done " + fs::path(name).filename().string());
    });
    up->OnFileStart = TAUFileStartEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t size,
                                                        const TDateTime&, bool&) {
      started.push_back(fs::path(url).filename().string());
      // Sums the sizes announced at each transfer start; the patch test compares this with the
      // patch's length to show that only the patch crossed the wire.
      received += size;
    });
    up->OnLostFile = TAULostFileEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t code, bool&) {
      events.push_back("lost " + fs::path(url).filename().string() + " " + std::to_string(code));
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("aborted"); });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      // Declining the restart keeps the test process running once the session ends.
      restart = false;
    });
  }
  void TearDown() override {
    // The component is freed while ChannelKey is still set, then the key and language are reset.
    if (up != nullptr) up->Free();
    ChannelKey.reset();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name;
  }
  // Version.inf announcing 1.0.0.7 with the program file, staged as told.
  void Publish(TChannelRollout Rollout) {
    TChannelRelease r;
    r.Version = "1.0.0.7";
    r.Date = "12/12/2026";
    TChannelFile f;
    f.URL = Url("Qorv.exe");
    ASSERT_TRUE(Sha256OfFile(root.path() + "/Qorv.exe", f.Digest, f.Size));
    r.Files.push_back(f);
    // An expiry shortly after the present keeps the signed release current for the whole test.
    r.Expires = Now() + GetTimeZoneBias() + 30;
    r.Rollout = Rollout;
    // WriteChannel signs the release with the private key; the stream truncates, so each Publish
    // replaces the previous Version.inf.
    std::ofstream(root.path() + "/Version.inf", std::ios::binary) << WriteChannel(r, key);
  }
  // Starts a silent check, pumps the loop for up to 15000 ms until a terminal event arrives, then
  // gives the component up to 2000 ms to stop running so that the next session can start on a
  // clean state.
  void Session() {
    events.clear();
    up->CheckUpdate(false);
    ASSERT_TRUE(RunUntil(
        [&] {
          for (const auto& e : events)
            if (e == "end" || e == "aborted" || e == "noinfo" || e == "noupdate") return true;
          return false;
        },
        15000));
    RunUntil([&] { return !up->Running(); }, 2000);
  }
  bool Pending() const { return fs::exists(program + ".exe.uTMP"); }

  qorv::testing::TempDir root;
  qorv::testing::TempDir folder;
  qorv::testing::NginxProcess nginx{root.path()};
  Ed25519PrivateKey key{};
  Ed25519PublicKey publicKey{};
  std::string program;
  qorv::upgradertest::ProgramPlace place;
  qorv::testing::TempDir applierFolder;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
  // The files whose transfer started, and the bytes they announced.
  std::vector<std::string> started;
  std::int64_t received = 0;
};

// Bytes that compress poorly on their own, as a program's do.
std::string Noise(std::size_t Size, std::uint32_t Seed) {
  std::string bytes(Size, '\0');
  for (char& c : bytes) {
    Seed = Seed * 1664525U + 1013904223U;
    c = static_cast<char>(Seed >> 24);
  }
  return bytes;
}

// A launcher whose program file has a listed earlier digest builds the new
// file from the patch; any failure of the patch brings the whole file. The
// pending file is the new version byte for byte either way.
TEST_F(RolloutSession, APatchBuildsThePendingFileAndAnyFailureBringsTheWholeFile) {
  const std::string oldBytes = Noise(2000000, 1);
  std::string newBytes = oldBytes;
  // The new version is the old one with 4000 bytes replaced at 5000 and 20000 inserted at 1000000:
  // 2,020,000 bytes, nearly all shared with the old file, so a correct patch stays small.
  newBytes.replace(5000, 4000, Noise(4000, 2));
  newBytes.insert(1000000, Noise(20000, 3));
  std::ofstream(program, std::ios::binary | std::ios::trunc) << oldBytes;
  std::ofstream(root.path() + "/Qorv.exe", std::ios::binary | std::ios::trunc) << newBytes;
  // Another program as the earlier file, and a file that is not the
  // release as what a patch makes.
  std::ofstream(root.path() + "/other.base", std::ios::binary) << Noise(2000000, 7);
  std::string otherTarget = newBytes;
  otherTarget.replace(700000, 1000, Noise(1000, 8));
  std::ofstream(root.path() + "/other.target", std::ios::binary) << otherTarget;
  std::string why;
  // good.patch turns the installed program into the release exactly.
  ASSERT_TRUE(MakePatch(program, root.path() + "/Qorv.exe", root.path() + "/good.patch", why)) << why;
  // foreign.patch applies to the installed program but builds other.target, which differs from the
  // release in 1000 bytes, so only a check of the built file's digest catches it.
  ASSERT_TRUE(MakePatch(program, root.path() + "/other.target", root.path() + "/foreign.patch", why));
  const std::string good = ReadAll(root.path() + "/good.patch");
  std::string flipped = good;
  // One bit flipped in the middle keeps the length but breaks the signed digest.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);

  // One scenario: what the channel signs for the patch, what the server actually serves, which
  // earlier digest the entry claims, and the OnFileStart names expected in order.
  struct Row {
    const char* name;
    std::string signedPatch;  // the bytes the entry's size and digest describe
    std::string served;       // what the server gives at the patch's URL ("": 404)
    bool fromThisProgram;     // the entry starts from the program's digest
    std::vector<std::string> transfers;
  };
  const std::string patchName = "Qorv.exe.patch";
  // Rows with two transfers fetch the patch, reject it or what it built, and fall back to the
  // whole file; rows with only Qorv.exe never try the patch.
  const std::vector<Row> rows = {
      {"the patch", good, good, true, {patchName}},
      {"a changed byte on the server", good, flipped, true, {patchName, "Qorv.exe"}},
      {"a signed patch that builds another file", ReadAll(root.path() + "/foreign.patch"),
       ReadAll(root.path() + "/foreign.patch"), true, {patchName, "Qorv.exe"}},
      {"no patch on the server", good, "", true, {"Qorv.exe"}},
      {"a patch from another program", good, good, false, {"Qorv.exe"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the previous row's patch, so a row with empty served leaves nginx answering 404.
    fs::remove(root.path() + "/" + patchName);
    if (!r.served.empty()) std::ofstream(root.path() + "/" + patchName, std::ios::binary) << r.served;
    TChannelRelease release;
    release.Version = "1.0.0.7";
    TChannelFile f;
    f.URL = Url("Qorv.exe");
    ASSERT_TRUE(Sha256OfFile(root.path() + "/Qorv.exe", f.Digest, f.Size));
    TChannelPatch patch;
    std::int64_t size = 0;
    // Only the digest matters for From; the size this call returns is discarded.
    ASSERT_TRUE(Sha256OfFile(r.fromThisProgram ? program : root.path() + "/other.base", patch.From, size));
    // Size and digest describe signedPatch, not served, which is how a served file that differs
    // from the signed one is set up.
    patch.Size = static_cast<std::int64_t>(r.signedPatch.size());
    patch.Digest = Sha256(r.signedPatch);
    patch.URL = Url(patchName);
    f.Patches.push_back(patch);
    release.Files.push_back(f);
    release.Expires = Now() + GetTimeZoneBias() + 30;
    std::ofstream(root.path() + "/Version.inf", std::ios::binary | std::ios::trunc) << WriteChannel(release, key);
    // Without this, a pending file from the previous row could satisfy the content check below.
    fs::remove(program + ".exe.uTMP");
    started.clear();
    received = 0;
    Session();
    // Every row ends the same way, with no lost-file event: a failed patch falls back silently to
    // the whole file.
    EXPECT_EQ(events, (std::vector<std::string>{"done Qorv.exe.uTMP", "end"}));
    EXPECT_EQ(started, r.transfers);
    EXPECT_EQ(ReadAll(program + ".exe.uTMP"), newBytes);
    // Only the archive attribute remains, so the flags an incomplete file carries have been
    // cleared.
    EXPECT_EQ(GetFileAttributes((program + ".exe.uTMP").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    // The intermediate patch download must not stay behind, whichever path was taken.
    EXPECT_FALSE(fs::exists(program + ".exe.uPATCH.uTMP"));
    // Only for the row that succeeds through the patch alone: the announced bytes equal the patch,
    // under a twentieth of 2,020,000, that is 101,000 bytes.
    if (r.transfers.size() == 1 && r.transfers[0] == patchName) {
      EXPECT_EQ(received, static_cast<std::int64_t>(good.size()));
      EXPECT_LT(received, static_cast<std::int64_t>(newBytes.size()) / 20) << "far below the whole file";
    }
  }
}

// The launcher draws its number at its first check of a staged release,
// keeps it beside the program, and decides by it every time after.
TEST_F(RolloutSession, AStagedReleaseIsDecidedByTheNumberBesideTheProgram) {
  const std::string idFile = program + ".uID";
  // At 100 percent the release is for everybody, so the check offers it without drawing or writing
  // a number.
  Publish(TChannelRollout{100, false});
  EXPECT_TRUE(up->CheckUpdate(true));
  EXPECT_FALSE(fs::exists(idFile)) << "a release for everybody needs no number";

  Publish(TChannelRollout{50, false});
  const bool first = up->CheckUpdate(true);
  // A staged share makes the first check write the number beside the program.
  ASSERT_TRUE(fs::exists(idFile));
  const std::string kept = ReadAll(idFile);
  std::uint64_t id = 0;
  // The kept file is the number followed by a newline; the newline is cut before parsing.
  ASSERT_TRUE(ParseInstallationID(kept.substr(0, kept.size() - 1), id)) << kept;
  EXPECT_EQ(first, InRollout(id, "1.0.0.7", 50));
  // Three more checks give the same answer and leave the kept file byte for byte the same, so the
  // number is drawn only once.
  for (int again = 0; again < 3; ++again) EXPECT_EQ(up->CheckUpdate(true), first);
  EXPECT_EQ(ReadAll(idFile), kept);

  // Out of the share: no download; in it: the whole session.
  Publish(TChannelRollout{30, false});
  // Writing the number by hand forces the case: an installation outside the 30 percent share.
  std::ofstream(idFile, std::ios::trunc | std::ios::binary) << Installation(false, "1.0.0.7", 30) << "\n";
  Session();
  // An installation outside the share sees the release as no update at all, and nothing is
  // downloaded.
  EXPECT_EQ(events, std::vector<std::string>{"noupdate"});
  EXPECT_FALSE(Pending());
  std::ofstream(idFile, std::ios::trunc | std::ios::binary) << Installation(true, "1.0.0.7", 30) << "\n";
  Session();
  EXPECT_EQ(events, (std::vector<std::string>{"done Qorv.exe.uTMP", "end"}));
  EXPECT_TRUE(Pending());
  // The session reads the number and does not redraw it.
  EXPECT_EQ(ReadAll(idFile), std::to_string(Installation(true, "1.0.0.7", 30)) + "\n") << "the session keeps it";
}

// A halted release starts no session, whatever the share; a launcher
// without a key reads neither entry and downloads as before.
TEST_F(RolloutSession, AHaltedReleaseStartsNoDownload) {
  // The number is inside a 30 percent share, so only the halt can hold the update back.
  std::ofstream(program + ".uID", std::ios::binary) << Installation(true, "1.0.0.7", 30) << "\n";
  for (const TChannelRollout& halted : {TChannelRollout{100, true}, TChannelRollout{30, true}}) {
    SCOPED_TRACE(halted.Percent);
    Publish(halted);
    Session();
    EXPECT_EQ(events, std::vector<std::string>{"noupdate"});
    EXPECT_FALSE(Pending());
    // The component exposes the rollout entry it read, and the halt flag is set in it.
    EXPECT_TRUE(up->ChannelRollout().Halted);
  }
  Publish(TChannelRollout{0, true});
  // Without a channel key the launcher reads neither the signature nor the rollout entry, so even
  // a release halted at 0 percent is downloaded.
  ChannelKey.reset();
  Session();
  EXPECT_EQ(events, (std::vector<std::string>{"done Qorv.exe.uTMP", "end"}));
}

// No file an upgrade brings may take the number's name.
TEST_F(RolloutSession, AFileNamedLikeTheNumberIsALostFile) {
  // The served file carries a different number from the one kept locally, so an overwrite would
  // show.
  std::ofstream(root.path() + "/Qorv.uID", std::ios::binary) << "666\n";
  std::ofstream(program + ".uID", std::ios::binary) << "17\n";
  TChannelRelease r;
  r.Version = "1.0.0.7";
  TChannelFile f;
  // The release's only file has the name of the number file that sits beside a program called
  // Qorv.
  f.URL = Url("Qorv.uID");
  ASSERT_TRUE(Sha256OfFile(root.path() + "/Qorv.uID", f.Digest, f.Size));
  r.Files.push_back(f);
  r.Expires = Now() + GetTimeZoneBias() + 30;
  std::ofstream(root.path() + "/Version.inf", std::ios::binary) << WriteChannel(r, key);
  Session();
  ASSERT_FALSE(events.empty());
  // The first event rejects the file by name with kLostFileBadName, before any transfer starts.
  EXPECT_EQ(events[0], "lost Qorv.uID " + std::to_string(kLostFileBadName));
  EXPECT_EQ(ReadAll(program + ".uID"), "17\n");
}

#if defined(QORV_CHECK_PATH) && defined(QORV_RELEASE_PATH) && defined(QORV_CHANNEL_PUBLIC_KEY)

using Result = qorv::testing::ToolResult;

// Wraps the tool in timeout 60 so a hung run ends, and gives it an error-output path in a scratch
// folder that lives only for the call.
Result RunCommand(const std::string& command) {
  qorv::testing::TempDir scratch;
  return qorv::testing::RunTool("timeout 60 " + command, scratch.path() + "/errors");
}

// A channel that qorv-release writes into nginx's root with Options.
class RolloutTool : public ::testing::Test {
protected:
  // The fixture for tests that drive qorv-release and qorv-check against nginx; each test
  // publishes its own channel.
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    std::ofstream(root.path() + "/Qorv.exe", std::ios::binary) << std::string(5000, 'n');
  }
  void Publish(const std::string& Options) {
    // The private key macro is a string literal joined to the text beside it at compile time; the
    // options go before the release file, which is the last argument.
    const Result written = RunCommand(std::string(QORV_RELEASE_PATH) + " write --key " QORV_CHANNEL_PRIVATE_KEY +
                               " --base-url http://127.0.0.1:" + std::to_string(nginx.port()) +
                               " --version 1.0.0.7 --date 12/12/2026 -o " + root.path() + "/Version.inf " + Options +
                               " " + root.path() + "/Qorv.exe");
    ASSERT_EQ(written.exitCode, 0) << written.errors;
  }
  Result Check(const std::string& Options) {
    return RunCommand(std::string(QORV_CHECK_PATH) + " http://127.0.0.1:" + std::to_string(nginx.port()) +
               "/Version.inf --by-number 1.0.0.6 --key " QORV_CHANNEL_PUBLIC_KEY " " + Options);
  }
  // The "Installation N in|out" lines, by number.
  static std::map<std::uint64_t, bool> Shares(const Result& R) {
    std::map<std::uint64_t, bool> shares;
    for (const std::string& line : R.lines) {
      if (line.rfind("Installation ", 0) != 0) continue;
      const std::size_t blank = line.find(' ', 13);
      shares[std::stoull(line.substr(13, blank - 13))] = line.substr(blank + 1) == "in";
    }
    return shares;
  }

  qorv::testing::TempDir root;
  qorv::testing::NginxProcess nginx{root.path()};
};

TEST_F(RolloutTool, AThousandInstallationsAtThirtyPercent) {
  Publish("--rollout 30");
  const Result first = Check("--install-ids 1-1000");
  // The exit code follows whether installation 1 takes the release: 0 when it does, 1 when it does
  // not.
  EXPECT_EQ(first.exitCode, InRollout(1, "1.0.0.7", 30) ? 0 : 1) << first.errors;
  const std::map<std::uint64_t, bool> at30 = Shares(first);
  ASSERT_EQ(at30.size(), 1000U) << first.errors;
  int taking = 0;
  for (const auto& [id, in] : at30) taking += in ? 1 : 0;
  // Thirty percent of 1000 is 300; the test accepts anything from 250 to 350.
  EXPECT_GE(taking, 250);
  EXPECT_LE(taking, 350);
  EXPECT_NE(std::find(first.lines.begin(), first.lines.end(), "Rollout 30%"), first.lines.end());
  // Two ranges covering the same 1000 numbers give the same map, so the answer depends only on the
  // number, release and share.
  EXPECT_EQ(Shares(Check("--install-ids 1-500,501-1000")), at30) << "the same installations each time";

  // Raising the share keeps everybody who had it.
  Publish("--rollout 60");
  const std::map<std::uint64_t, bool> at60 = Shares(Check("--install-ids 1-1000"));
  ASSERT_EQ(at60.size(), 1000U);
  int more = 0;
  // Every installation that was in at 30 must stay in at 60, and over 200 new ones must join;
  // about 300 would be the expected gain.
  for (const auto& [id, in] : at30) {
    if (in) {
      EXPECT_TRUE(at60.at(id)) << id;
    }
    more += at60.at(id) && !in ? 1 : 0;
  }
  EXPECT_GT(more, 200);
}

TEST_F(RolloutTool, AHaltedChannelAndAProgramsOwnNumber) {
  // A halt without a share reports the release as halted at 100 percent, and no installation takes
  // it.
  Publish("--halt");
  const Result halted = Check("--install-ids 1-20");
  EXPECT_EQ(halted.exitCode, 1);
  ASSERT_GE(halted.lines.size(), 5U);
  EXPECT_EQ(halted.lines[0], "OnNoUpdateAvailable");
  EXPECT_EQ(halted.lines[4], "Rollout 100% halted");
  for (const auto& [id, in] : Shares(halted)) EXPECT_FALSE(in) << id;
  qorv::testing::TempDir folder;
  // With a download folder given, a halted channel leaves that folder empty.
  const Result session = Check("--install-id 1 --download " + folder.path());
  EXPECT_EQ(session.exitCode, 1) << session.errors;
  EXPECT_EQ(session.lines, std::vector<std::string>{"OnNoUpdateAvailable"});
  EXPECT_TRUE(fs::is_empty(folder.path())) << "nothing downloaded, no number written";

  // --program reads the number beside the program, and writes none.
  Publish("--rollout 50");
  qorv::testing::TempDir installed;
  const std::string program = installed.path() + "/Qorv";
  std::ofstream(program) << "old";
  // A program with no number beside it yields an error naming the missing number, and the tool
  // writes none.
  const Result anonymous = Check("--program " + program);
  EXPECT_NE(anonymous.errors.find("no installation number"), std::string::npos) << anonymous.errors;
  EXPECT_FALSE(fs::exists(program + ".uID"));
  // One number inside the 50 percent share and one outside, so both exit codes are seen.
  for (std::uint64_t id : {Installation(true, "1.0.0.7", 50), Installation(false, "1.0.0.7", 50)}) {
    SCOPED_TRACE(id);
    std::ofstream(program + ".uID", std::ios::trunc | std::ios::binary) << id << "\n";
    const Result own = Check("--program " + program);
    EXPECT_EQ(own.exitCode, InRollout(id, "1.0.0.7", 50) ? 0 : 1) << own.errors;
    // Reading the number from beside the program gives the same single answer as passing it
    // directly.
    EXPECT_EQ(Shares(own), Shares(Check("--install-id " + std::to_string(id))));
    EXPECT_EQ(Shares(own).size(), 1U);
    EXPECT_EQ(ReadAll(program + ".uID"), std::to_string(id) + "\n");
  }
  // Each bad argument exits 2: a reversed range, a range too large, a list given to the
  // single-number option, an empty list item, a program that does not exist.
  for (const char* bad : {"--install-ids 5-1", "--install-ids 1-200000", "--install-id 1,2", "--install-ids 1,,2",
                          "--program /no/such/file"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Check(bad).exitCode, 2);
  }
}

// qorv-release --previous makes the patch, and qorv-check says which one a
// program takes and downloads it in place of the whole file.
TEST_F(RolloutTool, PatchesFromAnEarlierVersion) {
  std::string oldBytes(400000, '\0'), newBytes;
  // Multiplying the index and shifting gives 400000 varied bytes; the new version differs only in
  // 300 bytes overwritten with 'x' at offset 1000.
  for (std::size_t i = 0; i < oldBytes.size(); ++i) oldBytes[i] = static_cast<char>((i * 2654435761U) >> 13);
  newBytes = oldBytes;
  newBytes.replace(1000, 300, std::string(300, 'x'));
  qorv::testing::TempDir previous, installed;
  std::ofstream(previous.path() + "/Qorv.exe", std::ios::binary) << oldBytes;
  std::ofstream(root.path() + "/Qorv.exe", std::ios::binary | std::ios::trunc) << newBytes;
  // With the earlier Qorv.exe in previous, qorv-release also writes a patch into root.
  Publish("--previous " + previous.path());
  // The patch's name is chosen by the tool, so it is found as the only .patch file in root.
  const std::string patchName = [&] {
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.path().extension() == ".patch") return e.path().filename().string();
    return std::string();
  }();
  ASSERT_FALSE(patchName.empty());
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";
  // The patch must stay under a twentieth of 400000 bytes, 20000.
  EXPECT_LT(fs::file_size(root.path() + "/" + patchName), newBytes.size() / 20);

  const std::string program = installed.path() + "/Qorv";
  std::ofstream(program, std::ios::binary) << oldBytes;
  // A program holding the earlier bytes is told which patch it takes for Qorv.exe.
  const Result taken = Check("--program " + program + " --install-id 1");
  EXPECT_NE(std::find(taken.lines.begin(), taken.lines.end(),
                      "Patch \"" + base + "Qorv.exe\" \"" + base + patchName + "\""),
            taken.lines.end())
      << taken.errors;
  std::ofstream(program, std::ios::binary | std::ios::trunc) << "another program";
  const Result none = Check("--program " + program + " --install-id 1");
  // A program whose digest is not listed gets "none" for Qorv.exe.
  EXPECT_NE(std::find(none.lines.begin(), none.lines.end(), "Patch \"" + base + "Qorv.exe\" none"), none.lines.end());

  std::ofstream(program, std::ios::binary | std::ios::trunc) << oldBytes;
  const Result session = Check("--install-id 1 --download " + installed.path());
  EXPECT_EQ(session.exitCode, 0) << session.errors;
  ASSERT_GE(session.lines.size(), 2U);
  EXPECT_EQ(session.lines[1].rfind("OnFileStart \"" + base + patchName + "\"", 0), 0U) << session.lines[1];
  EXPECT_EQ(ReadAll(installed.path() + "/Qorv.exe.uTMP"), newBytes);
  // The built file equals the new version, and the intermediate patch file is gone.
  EXPECT_FALSE(fs::exists(installed.path() + "/Qorv.exe.uPATCH.uTMP"));
}

#endif

}  // namespace
