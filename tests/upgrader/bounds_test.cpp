// What a hostile server can make a session write or send, against the fault
// server: a file is never written past its signed size (a length above it
// is refused at the headers, a body without one is stopped) and then counts
// as missing with code -3 and is deleted; without a signed size a body
// without a length on a small file system ends with the free-space message
// before the margin is used up, and no partial file is kept; a login typed
// for one server goes to no other, and only once that server asked for it.
// Small file systems are tmpfs mounts of the test's own (the test machine
// runs the tests as root; elsewhere the test is skipped with the reason).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "platform/system/Files.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/auChannel.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderPassword.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// The fault server's body pattern.
std::string Pattern(std::size_t count) {
  static const std::string kPattern = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s.push_back(kPattern[i % kPattern.size()]);
  return s;
}

std::vector<std::string> LogLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(qorv::testing::ReadAll(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tmpfs of Size mounted on a folder of its own while it lives.
class SmallFileSystem {
public:
  SmallFileSystem(const std::string& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  std::uint64_t Free() const {
    struct statvfs s {};
    return ::statvfs(at_.c_str(), &s) == 0 ? static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize : 0;
  }

private:
  std::string at_;
  bool mounted_ = false;
};

class BoundsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(faults.ok()) << faults.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    ClearHeadlessLog();
    SetProgramFolder(folder.path());
    UpgraderPath = (fs::path(applierFolder.path()) / "Upgrader3.exe").string();
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->Wizard()->Enabled = false;
    up->ShowMessages = TauAutoUpgraderShowMessages{mLostFile, mPasswordRequest};
    up->InfoFileURL = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/Version.inf";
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
    up->OnProgress = TAUProgressEvent(nullptr, [this](TObject*, const std::string&, std::int32_t, std::int32_t read,
                                                      std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, float) {
      mostRead = std::max<std::int64_t>(mostRead, read);
    });
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(nullptr, [this](TObject*, TauUpgradeFailure reason,
                                                                const std::string&) {
      events.push_back("failed " + std::to_string(static_cast<int>(reason)));
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("aborted"); });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      restart = false;
    });
  }
  void TearDown() override {
    SetHeadlessResponder({});
    if (up != nullptr) up->Free();
    ChannelKey.reset();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  void SetProgramFolder(const std::string& path) {
    program = fs::path(path) / "Qorv";
    std::ofstream(program) << "old program";
    place.Set(program.string(), UpgraderPath.empty() ? (fs::path(applierFolder.path()) / "Upgrader3.exe").string()
                                                     : UpgraderPath);
  }
  void RequireMount(const SmallFileSystem& small) {
    if (small.ok()) return;
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs (the tests run as root on CI)";
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  void ServeInfo(const std::string& text) {
    std::ofstream(fs::path(root.path()) / "Version.inf", std::ios::binary) << text;
  }
  // An unsigned information file that lists Urls.
  void ServeUnsigned(const std::vector<std::string>& urls) {
    std::string info = "#version=1.0.0.7\r\n";
    for (std::size_t i = 0; i < urls.size(); ++i) info += "#url" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
    ServeInfo(info);
  }
  std::vector<std::string> PendingFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(program.parent_path()))
      if (e.path().extension() == ".uTMP") out.push_back(e.path().filename().string());
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : HeadlessLog())
      if (e.What == HeadlessLogEntry::MessageBoxShown) out.push_back(e.Text);
    return out;
  }
  void Session() {
    up->CheckUpdate(false);
    ASSERT_TRUE(RunUntil(
        [&] {
          return !events.empty() &&
                 (events.back() == "end" || events.back() == "aborted" || events.back().rfind("failed", 0) == 0);
        },
        30000));
    RunUntil([&] { return !up->Running(); }, 2000);
  }

  qorv::testing::TempDir root;
  qorv::testing::TempDir folder;
  qorv::testing::TempDir applierFolder;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess faults;
  // Put back when the test ends.
  qorv::upgradertest::ProgramPlace place;
  fs::path program;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
  std::int64_t mostRead = 0;
};

// With a signed channel a file is bounded by its signed size: an announced
// length above it is refused before a byte is read, a body that runs past
// it is stopped before the first byte beyond; either way the file counts
// as missing (code -3) and nothing of it stays. A file of exactly the
// signed size arrives.
TEST_F(BoundsTest, AFileIsNeverWrittenPastItsSignedSize) {
  Ed25519PrivateKey key{};
  Ed25519PublicKey publicKey{};
  ASSERT_TRUE(Ed25519Generate(key, publicKey));
  ChannelKey = publicKey;
  std::ofstream(fs::path(root.path()) / "pattern", std::ios::binary) << Pattern(70000);
  Sha256Digest digest{};
  std::int64_t size = 0;
  ASSERT_TRUE(Sha256OfFile((fs::path(root.path()) / "pattern").string(), digest, size));
  SetHeadlessResponder({[](const MessageBoxRequest&) { return IDNO; }, {}});
  struct Row {
    std::string path;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {"/ok/70001", {"start 70001", "lost 70001 -3", "aborted"}},
      {"/nolength/200000", {"start 200000", "lost 200000 -3", "aborted"}},
      {"/endless/200", {"start 200", "lost 200 -3", "aborted"}},
      {"/ok/70000", {"start 70000", "done 70000.uTMP", "end"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    TChannelRelease release;
    release.Version = "1.0.0.7";
    release.Date = "12/12/2026";
    TChannelFile file;
    file.URL = faults.url(row.path);
    file.Size = 70000;
    file.Digest = digest;
    release.Files.push_back(file);
    release.Expires = Now() + GetTimeZoneBias() + 30;
    ServeInfo(WriteChannel(release, key));
    events.clear();
    mostRead = 0;
    Session();
    EXPECT_EQ(events, row.events);
    EXPECT_LE(mostRead, 70000);
    if (row.events.back() == "end") {
      EXPECT_EQ(PendingFiles(), std::vector<std::string>{"70000.uTMP"});
      fs::remove(program.parent_path() / "70000.uTMP");
    } else {
      EXPECT_TRUE(PendingFiles().empty());
    }
  }
}

// Without a signed size, a body without a length on a 30 MiB file system
// ends with the free-space message while the margin is still free, and the
// part that arrived is deleted.
TEST_F(BoundsTest, ABodyWithoutALengthStopsBeforeTheFileSystemIsFull) {
  const std::string small = (fs::path(folder.path()) / "small").string();
  SmallFileSystem fsys(small, "30m");
  RequireMount(fsys);
  SetProgramFolder(small);
  ServeUnsigned({faults.url("/endless/200")});
  Session();
  EXPECT_EQ(events, (std::vector<std::string>{"start 200", "failed " + std::to_string(ufNoRoom)}));
  EXPECT_GT(mostRead, 20 * 1024 * 1024) << "the file had the room there was";
  EXPECT_TRUE(PendingFiles().empty());
  EXPECT_GE(fsys.Free(), kFreeSpaceMargin) << "the margin was used";
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1U);
  const std::string shape = FormatCatalogueText(33, {small + "/", 1.0, 1.0});
  EXPECT_EQ(messages[0].rfind(shape.substr(0, shape.find(':')), 0), 0U) << messages[0];

  // The same with an announced length larger than the room: refused before
  // anything is written.
  events.clear();
  ClearHeadlessLog();
  ServeUnsigned({faults.url("/ok/29000000")});
  Session();
  EXPECT_EQ(events, std::vector<std::string>{"failed " + std::to_string(ufNoRoom)});
  EXPECT_TRUE(PendingFiles().empty());
  EXPECT_EQ(Messages().size(), 1U);
}

// Another writer fills the file system while a file arrives: with more
// than a MiB left, the session notices at its next look (every MiB) and
// ends with the free-space message; with less, the write that fails ends
// it. Either way the part of the file that arrived goes.
TEST_F(BoundsTest, AnotherWriterEatingTheMarginEndsTheSession) {
  struct Row {
    std::uint64_t leftFree;
    TauUpgradeFailure failure;
  };
  for (const Row row : {Row{1536 * 1024, ufNoRoom}, Row{256 * 1024, ufCannotWriteFile}}) {
    SCOPED_TRACE(row.leftFree);
    const std::string small = (fs::path(folder.path()) / ("small" + std::to_string(row.leftFree))).string();
    SmallFileSystem fsys(small, "30m");
    RequireMount(fsys);
    SetProgramFolder(small);
    events.clear();
    ClearHeadlessLog();
    bool filled = false;
    up->OnProgress = TAUProgressEvent(nullptr, [&](TObject*, const std::string&, std::int32_t, std::int32_t read,
                                                   std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, float) {
      if (filled || read < 1024 * 1024) return;
      filled = true;
      std::ofstream(fs::path(small) / "other-writer.bin", std::ios::binary)
          << std::string(static_cast<std::size_t>(fsys.Free() - row.leftFree), 'w');
    });
    ServeUnsigned({faults.url("/ok/20000000")});
    Session();
    EXPECT_TRUE(filled);
    EXPECT_EQ(events, (std::vector<std::string>{"start 20000000", "failed " + std::to_string(row.failure)}));
    EXPECT_TRUE(PendingFiles().empty());
    EXPECT_EQ(Messages().size(), 1U);
  }
}

// A login typed for one server answers that server's questions (asked once
// for all its files) and goes nowhere else: the other server, asked for
// its own, never sees the first one, and no request carries a login before
// its server's 401.
TEST_F(BoundsTest, ALoginTypedForOneServerGoesToNoOther) {
  qorv::testing::TempDir logs;
  qorv::testing::ServerProcess home({"--log", logs.file("home.log")});
  qorv::testing::ServerProcess other(
      {"--log", logs.file("other.log"), "--user", "buser", "--password", "bpass"});
  ASSERT_TRUE(home.ok() && other.ok());
  std::vector<std::string> asked;
  SetHeadlessResponder({{}, [&](TForm& form) {
                          auto* dialog = dynamic_cast<TauAutoUpgraderPasswordForm*>(&form);
                          ASSERT_NE(dialog, nullptr);
                          const bool forOther = dialog->Label1->Caption().find("three.dat") != std::string::npos;
                          asked.push_back(forOther ? "other" : "home");
                          // The password of the other server was not offered here.
                          EXPECT_TRUE(up->HTTPPassword.empty() || !forOther);
                          dialog->UsernameEdit->SetText(forOther ? "buser" : "user");
                          dialog->PasswordEdit->SetText(forOther ? "bpass" : "secret");
                          dialog->OKBtn->Click();
                        }});
  ServeUnsigned({home.url("/auth/one.dat"), other.url("/auth/three.dat"), home.url("/auth/two.dat")});
  Session();
  EXPECT_EQ(events, (std::vector<std::string>{"start one.dat", "done one.dat.uTMP", "start three.dat",
                                              "done three.dat.uTMP", "start two.dat", "done two.dat.uTMP", "end"}));
  // Home's login was not held when two.dat asked (the other's was): asked
  // again, as the rule lets only the held login answer unasked.
  EXPECT_EQ(asked, (std::vector<std::string>{"home", "other", "home"}));
  const std::string homeLogin = "Basic dXNlcjpzZWNyZXQ=";   // user:secret
  const std::string otherLogin = "Basic YnVzZXI6YnBhc3M=";  // buser:bpass
  EXPECT_EQ(LogLines(logs.file("home.log")),
            (std::vector<std::string>{"GET /auth/one.dat authorization=- proxy-authorization=-",
                                      "GET /auth/one.dat authorization=" + homeLogin + " proxy-authorization=-",
                                      "GET /auth/two.dat authorization=- proxy-authorization=-",
                                      "GET /auth/two.dat authorization=" + homeLogin + " proxy-authorization=-"}));
  EXPECT_EQ(LogLines(logs.file("other.log")),
            (std::vector<std::string>{"GET /auth/three.dat authorization=- proxy-authorization=-",
                                      "GET /auth/three.dat authorization=" + otherLogin + " proxy-authorization=-"}));
}

// The same server asking again for another file is answered with the login
// given for it, without a second question.
TEST_F(BoundsTest, TheSameServerAskingAgainIsAnsweredWithoutASecondQuestion) {
  qorv::testing::TempDir logs;
  qorv::testing::ServerProcess home({"--log", logs.file("home.log")});
  ASSERT_TRUE(home.ok());
  int asked = 0;
  SetHeadlessResponder({{}, [&](TForm& form) {
                          auto* dialog = dynamic_cast<TauAutoUpgraderPasswordForm*>(&form);
                          ASSERT_NE(dialog, nullptr);
                          ++asked;
                          dialog->UsernameEdit->SetText("user");
                          dialog->PasswordEdit->SetText("secret");
                          dialog->OKBtn->Click();
                        }});
  ServeUnsigned({home.url("/auth/one.dat"), home.url("/auth/two.dat")});
  Session();
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(LogLines(logs.file("home.log")).size(), 4U) << "each file: one 401, then the login";
}

#ifdef QORV_CHECK_PATH
// qorv-check --download against a listed file that answers 404 with a body
// that never ends: the run ends with the file lost, at once, and its peak
// resident size stays under 64 MiB, within 16 MiB of a run whose file is
// ten bytes (an unbounded read grew by 1 GB in 3 s).
TEST_F(BoundsTest, CheckToolMemoryStaysBoundedAgainstAnEndlessErrorPage) {
  // The tool's output, its peak resident size in KiB as the last line.
  auto measured = [&](const std::string& path) {
    TChannelRelease release;
    release.Version = "1.0.0.7";
    release.Date = "12/12/2026";
    TChannelFile file;
    file.URL = faults.url(path);
    file.Size = 10;
    release.Files.push_back(file);
    release.Expires = Now() + GetTimeZoneBias() + 30;
#ifdef QORV_CHANNEL_PRIVATE_KEY
    // Signed with the build's own key, which the tool trusts.
    Ed25519PrivateKey key{};
    EXPECT_TRUE(FromHex(qorv::testing::ReadAll(QORV_CHANNEL_PRIVATE_KEY).substr(0, 64), key));
    ServeInfo(WriteChannel(release, key));
#else
    ServeUnsigned({file.URL});
#endif
    qorv::testing::TempDir into;
    return qorv::testing::RunTool(
        "env -u http_proxy -u HTTP_PROXY timeout 60 python3 -c 'import resource,subprocess,sys; "
        "subprocess.run(sys.argv[1:]); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " QORV_CHECK_PATH
        " " + up->InfoFileURL + " --by-number 1.0.0.6 --timeout 30 --download " + into.path());
  };
  const auto small = measured("/ok/10");
  const auto before = std::chrono::steady_clock::now();
  const auto result = measured("/endless/404");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(25));
  ASSERT_FALSE(result.lines.empty());
  ASSERT_FALSE(small.lines.empty());
  bool lost = false;
  for (const std::string& line : result.lines) lost = lost || line.rfind("OnLostFile", 0) == 0;
  EXPECT_TRUE(lost);
  const long peakKiB = std::atol(result.lines.back().c_str());
  const long smallKiB = std::atol(small.lines.back().c_str());
  EXPECT_GT(smallKiB, 0);
  EXPECT_LT(peakKiB - smallKiB, 16L * 1024L) << "peak resident sizes " << peakKiB << " and " << smallKiB << " KiB";
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peakKiB, 64L * 1024L) << "peak resident size " << peakKiB << " KiB";
#endif
}
#endif

}  // namespace
