// The launcher's side of the hand-over: the applier written out of the
// launcher's resources and started with the command line the applier reads,
// the cleanup of pending files, the closing of the program, and the restart
// switch. The applier is the real one, embedded into this test as into the
// launcher; a small real program stands in for the launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/system/Process.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::AppearsWithin;
using qorv::upgradertest::ReadAll;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// The values of one key ("arg", "program") in a record of the stand-in's.
std::vector<std::string> Recorded(const fs::path& record, const std::string& key) {
  std::vector<std::string> values;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

std::vector<std::string> RecordedArgs(const fs::path& record) { return Recorded(record, "arg"); }

class RestartTest : public ::testing::Test {
protected:
  TauAutoUpgrader* NewUpgrader() {
    auto* up = new TauAutoUpgrader(nullptr);
    up->OnDoOwnCloseAppMethod = TNotifyEvent(nullptr, [this](TObject*) { ++closeRequests; });
    return up;
  }

  // The program's folder holds a blank, which the applier's command line carries.
  qorv::upgradertest::StandInInstall folder{QORV_STANDIN_PATH, "my apps"};
  const fs::path& programFolder = folder.programFolder;
  const fs::path& records = folder.records;
  const fs::path& program = folder.program;
  int closeRequests = 0;
};

TEST_F(RestartTest, TheApplierCommandLineCarriesTheProgramAndTheRestartParameters) {
  TauAutoUpgrader* up = NewUpgrader();
  struct Row {
    std::uint8_t method;
    std::string restartParams;
    std::string params;
    std::string tail;
  };
  // The process start splits the line into the applier, the program's path
  // whole, and the "+" with the parameters whole.
  const std::vector<Row> rows = {
      {0, "/afterupgrade", "", "+/afterupgrade0"},
      {1, "/afterupgrade", "", "+/afterupgrade1"},
      {0, "", "", "+\" \"0"},
      {0, "/after upgrade", "", "+\"/after upgrade\"0"},
      {1, "/afterupgrade", "/explicit", "+/explicit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.restartParams + "|" + r.params);
    up->InfoUpgradeMethod = r.method;
    up->SetRestartParams(r.restartParams);
    std::string params = r.params;
    if (params.empty()) params = QuoteCommandLineWord(up->RestartParams()) + static_cast<char>('0' + r.method);
    EXPECT_EQ(SplitCommandLineWords(up->ApplierCommandLine(params)),
              (std::vector<std::string>{UpgraderPath, program.string(), r.tail}));
  }
  up->Free();
}

// Whatever the program's folder holds that the word rules could split (a
// tab, quotes, a run of blanks, a backslash before a quote), and restart
// parameters that are one blank (the empty setting) or hold one: the
// applier moves the pending files in that folder and starts that program,
// whose first argument is the restart parameter exactly, so that it can
// report.
TEST(HandOver, CarriesAnyPathAndRestartParametersWhole) {
  struct Row {
    std::string folderName;
    std::string restartParams;
  };
  const std::vector<Row> rows = {
      {"tab\there", "/afterupgrade"},
      {"a \"quoted\" one", "/afterupgrade"},
      {"two  blanks", ""},
      {"back\\\"slash\\", "/after upgrade"},
      {"plain", "  two blanks "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("[" + r.folderName + "] [" + r.restartParams + "]");
    qorv::upgradertest::StandInInstall install{QORV_STANDIN_PATH, r.folderName};
    std::ofstream(install.programFolder / "data.dat") << "old data";
    std::ofstream(install.programFolder / "data.dat.uTMP") << "new data";
    auto* up = new TauAutoUpgrader(nullptr);
    int closeRequests = 0;
    up->OnDoOwnCloseAppMethod = TNotifyEvent(nullptr, [&](TObject*) { ++closeRequests; });
    up->SetRestartParams(r.restartParams);
    up->Finished = true;
    up->RestartApplication("");
    EXPECT_EQ(closeRequests, 1);
    const fs::path record = install.records / "Qorv.ran";
    if (!AppearsWithin(record, std::chrono::seconds(15))) {
      ADD_FAILURE() << "the program was not started again";
      up->Free();
      continue;
    }
    EXPECT_EQ(RecordedArgs(record), std::vector<std::string>{up->RestartParams()});
    EXPECT_EQ(Recorded(record, "program"), std::vector<std::string>{install.program.string()});
    EXPECT_EQ(ReadAll(install.programFolder / "data.dat"), "new data");
    EXPECT_FALSE(fs::exists(install.programFolder / "data.dat.uTMP"));
    up->Free();
  }
}

// A restart without a finished session: every pending file goes first, the
// applier is written out byte for byte, runnable by its owner only, and
// started; it finds nothing to move and starts the program with the restart
// parameters. The component leaves the closing to the handler.
TEST_F(RestartTest, RestartWithoutASessionDeletesPendingFilesAndStartsTheApplier) {
  std::ofstream(programFolder / "Qorv.uTMP") << "new";
  std::ofstream(programFolder / "data.dat.uTMP") << "data";
  std::ofstream(programFolder / "keep.dat") << "keep";
  std::ofstream(UpgraderPath) << "an old applier";
  fs::create_symlink(programFolder / "keep.dat", fs::path(folder.path()) / "link");
  TauAutoUpgrader* up = NewUpgrader();
  EXPECT_FALSE(fs::exists(UpgraderPath));  // the constructor removes an old applier
  // A link at the applier's place is replaced, never followed.
  fs::create_symlink(programFolder / "keep.dat", UpgraderPath);
  up->RestartApplication("");
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(Application->Terminated(), false);
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uTMP"));
  EXPECT_FALSE(fs::exists(programFolder / "data.dat.uTMP"));
  EXPECT_EQ(ReadAll(programFolder / "keep.dat"), "keep");
  ASSERT_FALSE(fs::is_symlink(UpgraderPath));
  EXPECT_EQ(ReadAll(UpgraderPath), ReadAll(QORV_APPLIER_PATH));
  struct stat st {};
  ASSERT_EQ(stat(UpgraderPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, st.st_mode & 0700);
  EXPECT_NE(st.st_mode & S_IXUSR, 0U);
  const fs::path record = records / "Qorv.ran";
  ASSERT_TRUE(AppearsWithin(record, std::chrono::seconds(15))) << "the program was not started again";
  EXPECT_EQ(RecordedArgs(record), std::vector<std::string>{"/afterupgrade"});
  EXPECT_EQ(ReadAll(program), ReadAll(QORV_STANDIN_PATH));
  up->Free();
}

// A finished session keeps its pending files: the applier moves them.
TEST_F(RestartTest, AFinishedSessionsFilesAreMovedByTheApplier) {
  fs::copy_file(QORV_STANDIN_PATH, programFolder / "Qorv.exe.uTMP");
  std::ofstream(programFolder / "data.dat.uTMP") << "new data";
  std::ofstream(programFolder / "data.dat") << "old data";
  // The pending program differs from the running one by a trailing byte.
  std::ofstream(programFolder / "Qorv.exe.uTMP", std::ios::app) << "!";
  TauAutoUpgrader* up = NewUpgrader();
  up->Finished = true;
  up->RestartApplication("");
  const fs::path record = records / "Qorv.ran";
  ASSERT_TRUE(AppearsWithin(record, std::chrono::seconds(15)));
  EXPECT_EQ(ReadAll(programFolder / "data.dat"), "new data");
  EXPECT_EQ(ReadAll(program), ReadAll(QORV_STANDIN_PATH) + "!");
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.exe.uTMP"));
  up->Free();
}

// A hand-over that cannot work keeps the program open and its pending
// files in place, and says why.
TEST_F(RestartTest, AHandOverThatCannotStartKeepsTheProgramOpen) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const fs::path plusFolder = fs::path(folder.path()) / "c++";
  const std::vector<Row> rows = {
      {"a plus in the program's path",
       [&] {
         fs::create_directories(plusFolder);
         fs::copy_file(QORV_STANDIN_PATH, plusFolder / "Qorv");
         Application->SetExeName((plusFolder / "Qorv").string());
       }},
      {"no folder for the applier", [&] { UpgraderPath = (fs::path(folder.path()) / "gone" / "Upgrader3.exe").string(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.arrange();
    const fs::path pending = fs::path(Application->ExeName()).parent_path() / "Qorv.exe.uTMP";
    std::ofstream(pending) << "new";
    TauAutoUpgrader* up = NewUpgrader();
    ClearHeadlessLog();
    std::vector<TauUpgradeFailure> failures;
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(
        nullptr, [&](TObject*, TauUpgradeFailure reason, const std::string&) { failures.push_back(reason); });
    up->Finished = true;
    up->RestartApplication("");
    EXPECT_EQ(failures, std::vector<TauUpgradeFailure>{ufCannotHandOver});
    EXPECT_EQ(closeRequests, 0);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(fs::exists(pending));
    EXPECT_EQ(HeadlessLog().size(), 1U);
    up->Free();
    Application->SetExeName(program.string());
    UpgraderPath = (fs::path(folder.path()) / "Upgrader3.exe").string();
  }
}

TEST_F(RestartTest, WithoutAHandlerTheComponentClosesTheProgram) {
  auto* form = new TForm(Application);
  Application->SetMainForm(form);
  auto* up = new TauAutoUpgrader(nullptr);
  up->RestartApplication("/x1");
  EXPECT_TRUE(Application->Terminated());
  up->Free();
}

// The restart switch: a form that holds the component and a handler for
// OnAfterRestart hears of it once, before its own create handler, when the
// first program argument is the restart parameter exactly.
class TRestartForm : public TForm {
  QORV_DECLARE_CLASSINFO()
public:
  explicit TRestartForm(TComponent* AOwner) : TForm(AOwner) {
    InitForm(
        "object RestartForm: TRestartForm\n"
        "  OnCreate = FormCreate\n"
        "  object Up: TauAutoUpgrader\n"
        "    OnAfterRestart = AfterRestart\n"
        "  end\n"
        "end\n");
  }
  void FormCreate(TObject*) { order.push_back("create"); }
  void AfterRestart(TObject*) { order.push_back("restart"); }
  std::vector<std::string> order;
};

const TClassInfo& TRestartForm::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TRestartForm>("TRestartForm", TForm::StaticClassInfo())
                                     .PublishedMethod("FormCreate", &TRestartForm::FormCreate)
                                     .PublishedMethod("AfterRestart", &TRestartForm::AfterRestart)
                                     .Build();
  return info;
}

TEST(RestartSwitch, FiresOnceBeforeTheFormsCreateHandler) {
  RegisterClass(TauAutoUpgrader::StaticClassInfo());
  RegisterClass(TRestartForm::StaticClassInfo());
  struct Row {
    std::vector<const char*> argv;
    std::vector<std::string> order;
  };
  const std::vector<Row> rows = {
      {{"Qorv", "/afterupgrade"}, {"restart", "create"}},
      {{"Qorv", "/AFTERUPGRADE"}, {"create"}},
      {{"Qorv", "x", "/afterupgrade"}, {"create"}},
      {{"Qorv"}, {"create"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argv.back());
    SetProgramArguments(static_cast<int>(r.argv.size()), r.argv.data());
    auto* form = new TRestartForm(nullptr);
    EXPECT_EQ(form->order, r.order);
    form->Free();
  }
}

}  // namespace
