// The upgrade component of a launcher that trusts one channel key: tampered,
// stale and replayed information files are refused with their reason and
// nothing is downloaded; a file whose bytes differ from its signed entry is
// deleted and handled as a missing file, so the applier never sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "platform/system/Files.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "support/auChannel.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::ReadAll;

// Registered while the test binary loads, before any test runs. googletest owns and deletes the
// environment.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// A body signed as the release tool signs: the signature entry last.
std::string Signed(const std::string& body, const Ed25519PrivateKey& key) {
  // Signs the body exactly as given, so tests can sign altered bodies or sign with the untrusted
  // key.
  Ed25519Signature signature{};
  EXPECT_TRUE(Ed25519Sign(key, body, signature));
  return body + "#signature=" + ToHex(signature) + "\r\n";
}

class ChannelTest : public ::testing::Test {
protected:
  // Two key pairs are made but only publicKey is trusted. The program file lives in folder, and
  // the ".uTMP" files that sessions write are expected beside it there.
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(Ed25519Generate(key, publicKey));
    ASSERT_TRUE(Ed25519Generate(otherKey, otherPublic));
    ChannelKey = publicKey;
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    ClearHeadlessLog();
    program = fs::path(folder.path()) / "Qorv";
    std::ofstream(program) << "old program";
    Application->SetExeName(program.string());
    // The applier's place, which a session checks before it starts.
    UpgraderPath = (fs::path(applierFolder.path()) / "Upgrader3.exe").string();
    Serve("a.dat", std::string(5000, 'a'));
    Serve("Qorv.exe", std::string(7000, 'q'));
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    // With the wizard off and only mLostFile shown, the lost-file question is the one box that can
    // reach the headless responder.
    up->Wizard()->Enabled = false;
    up->ShowMessages = TauAutoUpgraderShowMessages{mLostFile};
    // Each handler logs a short event, using file names only so the logs do not depend on the
    // server port or the temp paths.
    up->OnNoInfoFile = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("noinfo"); });
    up->OnNoUpdateAvailable = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("noupdate"); });
    up->OnFileStart = TAUFileStartEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t,
                                                        const TDateTime&, bool&) {
      events.push_back("start " + fs::path(url).filename().string());
    });
    up->OnFileDone = TAUFileDoneEvent(nullptr, [this](TObject*, const std::string& name) {
      events.push_back("done " + fs::path(name).filename().string());
    });
    up->OnLostFile = TAULostFileEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t code, bool&) {
      events.push_back("lost " + fs::path(url).filename().string() + " " + std::to_string(code));
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("aborted"); });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      // restart is cleared on purpose, even though the session has ended.
      restart = false;
    });
  }
  void TearDown() override {
    // The responder is cleared because one test captures a local vector in it, which must not be
    // called after that test ends. ChannelKey is reset so the trusted key does not carry into
    // later tests.
    SetHeadlessResponder({});
    if (up != nullptr) up->Free();
    ChannelKey.reset();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  void Serve(const std::string& name, const std::string& content) {
    std::ofstream(fs::path(root.path()) / name, std::ios::binary) << content;
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name;
  }
  TChannelRelease Release(const std::string& version) {
    TChannelRelease r;
    r.Version = version;
    r.Date = "12/12/2026";
    r.Message = "signed";
    for (const char* name : {"a.dat", "Qorv.exe"}) {
      TChannelFile f;
      f.URL = Url(name);
      Sha256Digest digest{};
      std::int64_t size = 0;
      // Digests and sizes come from the bytes being served now. Serving a different a.dat
      // afterwards therefore leaves the signed entry unmatched.
      EXPECT_TRUE(Sha256OfFile((fs::path(root.path()) / name).string(), digest, size));
      f.Digest = digest;
      f.Size = size;
      r.Files.push_back(f);
    }
    // Expires lies 30 after Now() + GetTimeZoneBias(). The expired case below sets it 1 before the
    // same base.
    r.Expires = Now() + GetTimeZoneBias() + 30;
    return r;
  }
  // Only ".uTMP" files directly in the program's folder count. An empty result means nothing was
  // left downloaded.
  std::vector<std::string> PendingFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.path()))
      if (e.path().extension() == ".uTMP") out.push_back(e.path().filename().string());
    return out;
  }
  void Session() {
    up->CheckUpdate(false);
    // Waits up to 15000 for any event that ends a session, then up to 2000 more for Running to
    // turn false. The second wait is not asserted, so that the next row's session does not overlap
    // this one.
    ASSERT_TRUE(RunUntil(
        [&] {
          for (const auto& e : events)
            if (e == "end" || e == "aborted" || e == "noinfo" || e == "noupdate") return true;
          return false;
        },
        15000));
    RunUntil([&] { return !up->Running(); }, 2000);
  }

  // root is declared before nginx, which serves it. It therefore exists when the server starts
  // and, being destroyed after the server, outlives it.
  qorv::testing::TempDir root;
  qorv::testing::TempDir folder;
  qorv::testing::NginxProcess nginx{root.path()};
  Ed25519PrivateKey key{}, otherKey{};
  Ed25519PublicKey publicKey{}, otherPublic{};
  fs::path program;
  // Put back when the test ends.
  qorv::upgradertest::ProgramPlace place;
  qorv::testing::TempDir applierFolder;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
};

TEST_F(ChannelTest, TamperedOrStaleChannelsAreRefusedAndNothingIsDownloaded) {
  const std::string good = WriteChannel(Release("1.0.0.7"), key);
  // The good file with its signature line cut off, used as the unsigned variant and as the base
  // for re-signing.
  const std::string body = good.substr(0, good.rfind("#signature="));
  TChannelRelease expired = Release("1.0.0.7");
  expired.Expires = Now() + GetTimeZoneBias() - 1;
  std::string shortDigest = body;
  // Removes two characters just after the first space that follows "#file1=", and the result is
  // then re-signed with the trusted key.
  const auto digestAt = shortDigest.find(' ', shortDigest.find("#file1=")) + 1;
  shortDigest.erase(digestAt, 2);
  std::string otherURL = good;
  otherURL.replace(otherURL.find("a.dat"), 5, "b.dat");
  std::string otherVersion = good;
  otherVersion[otherVersion.find("1.0.0.7") + 6] = '8';
  struct Row {
    const char* name;
    std::string file;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"unsigned", body, "not signed"},
      {"signed by another key", Signed(body, otherKey), "does not verify"},
      {"one byte of the version changed", otherVersion, "does not verify"},
      {"a URL changed", otherURL, "does not verify"},
      {"an entry appended after the signature", good + "#url3=" + Url("evil.exe") + "\r\n", "follow the signature"},
      {"expired", WriteChannel(expired, key), "expired on"},
      {"a digest of the wrong length", Signed(shortDigest, key), "file entry 1 is malformed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Serve("Version.inf", r.file);
    up->InfoFileURL = Url("Version.inf");
    events.clear();
    // The check itself refuses the file, reporting only noinfo and a reason that names the fault.
    EXPECT_FALSE(up->CheckUpdate(true));
    EXPECT_EQ(events, std::vector<std::string>{"noinfo"});
    EXPECT_NE(up->InfoRefusal().find(r.reason), std::string::npos) << up->InfoRefusal();
    // A launcher that goes on downloads nothing either.
    events.clear();
    Session();
    EXPECT_EQ(events, std::vector<std::string>{"noinfo"});
    EXPECT_TRUE(PendingFiles().empty());
  }
  // The untampered file is believed.
  Serve("Version.inf", good);
  events.clear();
  EXPECT_TRUE(up->CheckUpdate(true));
  EXPECT_TRUE(up->InfoRefusal().empty());
}

TEST_F(ChannelTest, ASignedChannelsFilesArriveCheckedAndComplete) {
  Serve("Version.inf", WriteChannel(Release("1.0.0.7"), key));
  up->InfoFileURL = Url("Version.inf");
  Session();
  // Files arrive one at a time in channel order, and each done event names the pending ".uTMP"
  // copy.
  EXPECT_EQ(events, (std::vector<std::string>{"start a.dat", "done a.dat.uTMP", "start Qorv.exe", "done Qorv.exe.uTMP",
                                              "end"}));
  EXPECT_EQ(ReadAll(fs::path(folder.path()) / "a.dat.uTMP"), std::string(5000, 'a'));
  // The pending program file's attributes must be exactly FILE_ATTRIBUTE_ARCHIVE.
  EXPECT_EQ(GetFileAttributes((fs::path(folder.path()) / "Qorv.exe.uTMP").string().c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// A file that is not the one signed (one byte changed, or another size) is
// deleted at once and asks the missing-file question.
TEST_F(ChannelTest, AFileUnlikeItsSignedEntryIsDeletedAndAsked) {
  const std::string channel = WriteChannel(Release("1.0.0.7"), key);
  Serve("Version.inf", channel);
  up->InfoFileURL = Url("Version.inf");
  std::vector<MessageBoxRequest> questions;
  // Every box is recorded and answered IDNO, which declines to go on without the file.
  SetHeadlessResponder({[&](const MessageBoxRequest& box) {
                          questions.push_back(box);
                          return IDNO;
                        },
                        {}});
  // One variant keeps the size and changes the last byte; the other adds a byte. Neither matches
  // the signed entry.
  for (const std::string& changed : {std::string(4999, 'a') + "b", std::string(5001, 'a')}) {
    SCOPED_TRACE(changed.size());
    Serve("a.dat", changed);
    events.clear();
    questions.clear();
    Session();
    // The session ends at a.dat, so Qorv.exe is never started.
    EXPECT_EQ(events, (std::vector<std::string>{"start a.dat", "lost a.dat " + std::to_string(kLostFileBadDigest),
                                                "aborted"}));
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions[0].Caption, "Error #" + std::to_string(kLostFileBadDigest));
    EXPECT_TRUE(PendingFiles().empty());
  }
}

TEST_F(ChannelTest, AReplayedOlderSignedFileAnnouncesNothing) {
  Serve("Version.inf", WriteChannel(Release("1.0.0.5"), key));
  up->InfoFileURL = Url("Version.inf");
  Session();
  EXPECT_EQ(events, std::vector<std::string>{"noupdate"});
  EXPECT_TRUE(PendingFiles().empty());
}

}  // namespace
