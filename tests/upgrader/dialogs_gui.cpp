// The upgrade dialogs on the real toolkit, for the GUI test: a maximized
// stand-in of the portal window, and over it the dialog the first argument
// names, with a real upgrade component behind it.
//
//   upgrader_dialogs_gui prompt|password|wizard
//   upgrader_dialogs_gui session INFO_URL
//
// Prints one line per step on standard output ("shown <what>", the
// dialog's outcome) and, for the wizard, takes commands on standard input:
// "finish" turns it into its closing page, as the component does after the
// last file. "session" runs a whole session of the component against the
// information file at INFO_URL, as the launcher does (version 1.0.0.6, the
// launcher's messages, the program in a scratch folder), and says "aborted"
// or "finished" at its end. Ends by itself once the dialog or the session
// is done, or at "quit".
#include <cstdio>
#include <string>

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/ui/Backend.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/auUtils.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderPassword.h"
#include "upgrader/auAutoUpgraderUpgradeMsg.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;

namespace {

std::string g_scenario;
std::string g_infoURL;
TauAutoUpgrader* g_upgrader = nullptr;
int g_aborted = 0;
int g_tick = 0;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Says "shown <what>" once the loop runs again, that is once the modal
// dialog that is about to start is up.
void SayWhenShown(const char* what) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        Say(std::string("shown ") + static_cast<const char*>(data));
        return G_SOURCE_REMOVE;
      },
      const_cast<char*>(what));
}

// Plays the component's part while a file downloads: the wizard's lines and
// bars move as a session moves them.
gboolean Progress(gpointer) {
  TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
  if (!w) return G_SOURCE_REMOVE;
  g_tick = (g_tick + 3) % 100;
  int left = 90 - g_tick * 9 / 10;
  w->ProgressCurrentFile->SetPosition(g_tick);
  w->ProgressAllFiles->SetPosition(CalcPercent(2, 1) + g_tick / 2);
  w->LTransferRate->SetCaption(FormatCatalogueText(7, {412.5}));
  w->LEstimatedTime->SetCaption(FormatCatalogueText(8, {left / 3600, (left / 60) % 60, left % 60}));
  return G_SOURCE_CONTINUE;
}

gboolean Command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "finish" && auAutoUpgraderWizardForm) {
    auAutoUpgraderWizardForm->ProgressCurrentFile->SetPosition(100);
    auAutoUpgraderWizardForm->ProgressAllFiles->SetPosition(100);
    auAutoUpgraderWizardForm->ShowUpgradeCompleted();
    Say("shown finished");
  } else if (command == "quit") {
    Application->Terminate();
  }
  return G_SOURCE_CONTINUE;
}

void RunScenario(TObject* Sender) {
  static_cast<TTimer*>(Sender)->SetEnabled(false);
  if (g_scenario == "prompt") {
    SayWhenShown("prompt");
    bool yes = ShowUpgradeMessage("Version 1.0.0.7 starts faster\nand opens the portal in one step.");
    Say(std::string("result ") + (yes ? "yes" : "no"));
    Application->Terminate();
  } else if (g_scenario == "password") {
    g_upgrader->URL = "http://portal.example/download/Qorv.exe";
    g_upgrader->HTTPUsername = "alice";
    SayWhenShown("password");
    bool ok = ShowPasswordDialog(g_upgrader);
    Say(std::string("result ") + (ok ? "ok" : "cancel") + " user=" + g_upgrader->HTTPUsername +
        " password=" + g_upgrader->HTTPPassword);
    Application->Terminate();
  } else if (g_scenario == "wizard") {
    ShowUpgradeWizard(g_upgrader);
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    w->FileURL->SetText("http://portal.example/download/Qorv.exe");
    w->AllDownloading->SetCaption(FormatCatalogueText(9, {2, 2}));
    w->LFileSize->SetCaption(FormatCatalogueText(6, {2883584.0 / 1024.0}));
    g_timeout_add(150, Progress, nullptr);
    Say("shown downloading");
    // The wait the component runs after the closing page, until the
    // wizard closes.
    WaitForSignal(g_upgrader->WaitSignal, 0, true);
    Say("closed aborted=" + std::to_string(g_aborted));
    Application->Terminate();
  } else if (g_scenario == "session") {
    g_upgrader->InfoFileURL = g_infoURL;
    g_upgrader->VersionControl = byNumber;
    g_upgrader->VersionNumber = "1.0.0.6";
    g_upgrader->ShowMessages = TauAutoUpgraderShowMessages{mConnLost, mLostFile, mPasswordRequest};
    g_upgrader->OnAborted = TNotifyEvent(nullptr, [](TObject*) {
      Say("aborted");
      Application->Terminate();
    });
    g_upgrader->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [](TObject*, bool& restart) {
      restart = false;
      Say("finished");
      Application->Terminate();
    });
    g_upgrader->CheckUpdate(false);
    Say("checking");
  } else {
    Say("unknown scenario " + g_scenario);
    Application->Terminate();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) == "session" && argc < 3)) {
    std::fprintf(stderr, "usage: %s prompt|password|wizard\n       %s session INFO_URL\n", argv[0], argv[0]);
    return 2;
  }
  g_scenario = argv[1];
  if (argc > 2) g_infoURL = argv[2];
  // A session's pending files and applier go to a scratch folder of its own.
  gchar* scratch = g_dir_make_tmp("qorv-dialogs-XXXXXX", nullptr);
  if (scratch == nullptr) return 1;
  Application->SetExeName(std::string(scratch) + "/Qorv");
  UpgraderPath = std::string(scratch) + "/Upgrader3.exe";
  SetUIBackend(UIBackendKind::Gtk);
  Application->Initialize();
  Application->SetTitle("Qorv");
  ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);

  // The portal window's stand-in: maximized, with the portal's name.
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetCaption("Qorv");
  main->SetWindowState(wsMaximized);
  auto* name = new TLabel(main);
  name->SetParent(main);
  name->SetLeft(24);
  name->SetTop(16);
  name->Font()->SetHeight(-24);
  name->Font()->SetColor(static_cast<TColor>(0x736F2F));
  name->Font()->SetStyle(TFontStyles{fsBold});
  name->SetCaption("Qorv portal");

  g_upgrader = new TauAutoUpgrader(main);
  g_upgrader->OnAborted = TNotifyEvent(nullptr, [](TObject*) { ++g_aborted; });

  auto* start = new TTimer(main);
  start->SetInterval(1500);
  start->SetOnTimer(TNotifyEvent(nullptr, RunScenario));

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), Command, nullptr);

  Application->Run();
  g_io_channel_unref(input);
  DoneApplication();
  g_rmdir(scratch);
  g_free(scratch);
  return 0;
}
