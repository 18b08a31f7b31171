// The launcher's entry: module start-up, the application object, the main
// form, the message loop, shut-down. Closing the main form ends the loop;
// the forms are freed while the modules they use still stand, and the
// process then exits with 0.
#include <cstdio>
#include <cstring>

#include "app/SplashScreen.h"
#include "platform/core/Marks.h"
#include "platform/system/Process.h"
#include "upgrader/auAutoUpgrader.h"

namespace {

// The modules' start-up, in dependency order: the upgrade module (message
// language, applier path) before the portal window's; the end in reverse.
void StartModules() {
  qorv::AutoUpgraderInitialization();
#ifdef QORV_CHANNEL_KEY
  // The launcher trusts only the channel signed with this key's partner.
  qorv::SetChannelKey(QORV_CHANNEL_KEY);
#endif
  qorv::SplashScreenInitialization();
}

void StopModules() {
  qorv::SplashScreenFinalization();
  qorv::AutoUpgraderFinalization();
}

}  // namespace

int main(int argc, char** argv) {
  // The dynamic loader's share of a start ends here.
  qorv::platform::Mark("main");
  // Asked from a shell or a package script: answered before any module
  // starts, so it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Qorv %s\n", QORV_LAUNCHER_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  using qorv::platform::Application;
  qorv::platform::SetProgramArguments(argc, argv);
  StartModules();
  Application->Initialize();
  Application->CreateForm(qorv::SplashScreen);
  qorv::platform::Mark("form-created");
  Application->Run();
  // The main form and its components (timer, browser, and whatever work
  // they still have running) end here rather than with the process.
  qorv::platform::DoneApplication();
  StopModules();
  return 0;
}
