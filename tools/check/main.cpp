// qorv-check: lets the administrator who publishes an upgrade information
// file see what the launchers will make of it, before users get it.
//
//   qorv-check INFO_URL [--by-number VERSION | --by-date MM/DD/YYYY]
//              [--key PUBLIC_KEY | --key none] [--download FOLDER]
//              [--timeout SECONDS] [--program FILE]
//              [--install-id N | --install-ids LIST]
//
// It runs the launcher's own upgrade component with the headless user
// interface, so it needs no display. Without --download it checks only
// (CheckUpdate(True): no dialog, no session) and prints the outcome event
// and what the component understood: whether an update is available, the
// method, the message and every URL of the download list in order. With
// --download FOLDER it runs a whole session into FOLDER, which stands in
// for the program's folder (pending files land there as "<name>.uTMP"),
// without the wizard and without messages, and prints one line per event;
// nothing is restarted. The running version defaults to this build's
// (--by-number with the launcher's version number). The channel must be
// signed as for a launcher of this build: with the key the build trusts,
// or the one --key names (64 hexadecimal digits, or a file holding them);
// a refused file ends as a missing one, with the reason; every downloaded
// file's size and digest are checked. "--key none" (or a build without a
// key) reads the channel as a launcher without a key does, and says on
// standard error that nothing was verified.
//
// --timeout SECONDS (default 60): without --download, the longest the
// server may stay silent while the check connects, sends or waits for the
// answer (a silent server is reported as one that did not answer); with
// --download, the longest the whole session may take.
//
// A staged or halted release is decided for one installation: the number
// --install-id gives, else the one kept beside --program's FILE (or beside
// FOLDER/Qorv with --download), else a number drawn for this run only; the
// tool never writes one beside a program. Without --download it prints the
// channel's rollout and, for each number of --install-ids (LIST: numbers
// and ranges A-B joined by commas, at most kMaxInstallations), whether that
// installation takes part. For each file that has patches it prints the
// one the program would take ("Patch FILE_URL PATCH_URL", or "none"): the
// patch that starts from --program's FILE for the program file, from the
// file of that name beside it for the others.
//
// Standard output carries one line per event or fact, its name first;
// reasons for failures go to standard error. Exit status: 0 when an update
// is available (with --download: when every file arrived), 1 when none is
// (or the session lost a file or was stopped), 2 for a missing information
// file, an unreachable host, a lost connection, a time-out or bad
// arguments.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "platform/messages/Messages.h"
#include "platform/system/Files.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "support/auRollout.h"
#include "support/auUtils.h"
#include "tools/common/EventLines.h"
#include "tools/common/Reasons.h"
#include "upgrader/auAutoUpgrader.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
using qorv::tools::Line;
using qorv::tools::Quote;

// Local time as ISO 8601 text; "-" for no time.
std::string IsoTime(TDateTime value) {
  if (value == 0) return "-";
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  if (!DecodeDate(value, year, month, day)) return "-";
  DecodeTime(value, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

void PrintUsage(std::ostream& out) {
  out << "usage: qorv-check INFO_URL [--by-number VERSION | --by-date MM/DD/YYYY]\n"
      << "                  [--key PUBLIC_KEY | --key none] [--download FOLDER] [--timeout SECONDS]\n"
      << "                  [--program FILE] [--install-id N | --install-ids LIST]\n";
}

int Usage(const std::string& message) {
  std::cerr << "qorv-check: " << message << "\n";
  PrintUsage(std::cerr);
  return 2;
}

// --help: the usage on standard output, and success.
int Help() {
  PrintUsage(std::cout);
  std::cout << "\nShows what the launchers make of the information file at INFO_URL, with the\n"
               "launcher's own upgrade component and no display; --download FOLDER runs a whole\n"
               "download into FOLDER. Exit status: 0 an update is available (every file arrived),\n"
               "1 none is (or a file was lost), 2 no information file, no host, a lost connection,\n"
               "a time-out or bad arguments.\n"
               "--program FILE checks for that program file (its installation number);\n"
               "--install-id N plays installation N, --install-ids 1-1000,2000 many at once.\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}

const char* MethodName(std::uint8_t method) {
  switch (method) {
    case 1: return "umUseExternalSetup";
    case 2: return "umRedirectToURL";
    default: return "umSelfUpgrade";
  }
}

// The most installations one run plays.
constexpr std::size_t kMaxInstallations = 100000;

// "N", "A-B" and commas between them; false for anything else or too many.
bool ParseInstallationList(const std::string& Text, std::vector<std::uint64_t>& IDs) {
  std::size_t start = 0;
  while (start <= Text.size()) {
    std::size_t end = Text.find(',', start);
    if (end == std::string::npos) end = Text.size();
    const std::string_view part = std::string_view(Text).substr(start, end - start);
    const std::size_t dash = part.find('-');
    std::uint64_t first = 0, last = 0;
    if (dash == std::string_view::npos) {
      if (!ParseInstallationID(part, first)) return false;
      last = first;
    } else if (!ParseInstallationID(part.substr(0, dash), first) ||
               !ParseInstallationID(part.substr(dash + 1), last) || last < first) {
      return false;
    }
    if (last - first >= kMaxInstallations - IDs.size()) return false;
    for (std::uint64_t id = first;; ++id) {
      IDs.push_back(id);
      if (id == last) break;
    }
    start = end + 1;
  }
  return !IDs.empty();
}

// What the transfer's outcome says of a server that stayed silent past the
// time allowed.
bool IsTimeout(const std::string& reason) {
  return reason.find("timed out") != std::string::npos || reason.find("Timeout") != std::string::npos ||
         reason.find("(error 12002)") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QORV_CHANNEL_KEY
  // The key this build's launchers trust, unless --key says otherwise.
  SetChannelKey(QORV_CHANNEL_KEY);
#endif
  std::string infoURL, versionNumber = QORV_VERSION_NUMBER, versionDate, folder, program;
  std::vector<std::uint64_t> installations;
  bool haveNumber = false, haveDate = false;
  int timeoutSeconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") return Help();
    if (arg == "--by-number") {
      if (!value(versionNumber) || versionNumber.empty()) return Usage("--by-number needs a version such as 1.0.0.6");
      haveNumber = true;
    } else if (arg == "--by-date") {
      if (!value(versionDate) || versionDate.empty()) return Usage("--by-date needs a date such as 09/15/2015");
      haveDate = true;
    } else if (arg == "--key") {
      std::string key;
      if (!value(key)) return Usage("--key needs a public key or none");
      if (key == "none") {
        SetChannelKey("");
        continue;
      }
      std::ifstream file(key);
      if (file) std::getline(file, key);
      // A key file written or edited on Windows ends its line in CR LF.
      if (!key.empty() && key.back() == '\r') key.pop_back();
      if (key.empty() || !SetChannelKey(key)) return Usage("--key needs 64 hexadecimal digits or a file holding them");
    } else if (arg == "--download") {
      if (!value(folder) || folder.empty()) return Usage("--download needs a folder");
    } else if (arg == "--program") {
      if (!value(program) || program.empty()) return Usage("--program needs a program file");
    } else if (arg == "--install-id" || arg == "--install-ids") {
      std::string text;
      if (!installations.empty()) return Usage("one --install-id or --install-ids");
      if (!value(text) || (arg == "--install-id" && text.find_first_of(",-") != std::string::npos) ||
          !ParseInstallationList(text, installations))
        return Usage(arg == "--install-id" ? "--install-id needs a number"
                                           : "--install-ids needs numbers or ranges A-B joined by commas, at most " +
                                                 std::to_string(kMaxInstallations));
    } else if (arg == "--timeout") {
      std::string text;
      if (!value(text) || !TryStrToInt(text, timeoutSeconds) || timeoutSeconds <= 0)
        return Usage("--timeout needs a number of seconds above 0");
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (infoURL.empty()) {
      infoURL = arg;
    } else {
      return Usage("only one information file URL");
    }
  }
  if (infoURL.empty()) return Usage("no information file URL");
  if (haveNumber && haveDate) return Usage("--by-number and --by-date exclude each other");
  if (!program.empty() && !folder.empty())
    return Usage("--program and --download exclude each other (--download checks FOLDER/Qorv)");
  if (!program.empty() && !FileExists(program)) return Usage("no program file " + program);
  if (!folder.empty() && installations.size() > 1) return Usage("--download plays one installation");
  if (!folder.empty()) {
    if (folder.back() != '/') folder += '/';
    if (!DirectoryExists(folder)) return Usage("no folder " + folder);
  }

  if (!ChannelKey)
    std::cerr << "qorv-check: no channel key (--key none, or a build without one): nothing is verified; the "
                 "information file and the files are taken as they come\n";

  SetUIBackend(UIBackendKind::Headless);
  AutoUpgraderInitialization();
  Application->Initialize();
  // The session's folder is the program's: pending files go next to it.
  if (!folder.empty()) Application->SetExeName(folder + "Qorv");
  if (!program.empty()) Application->SetExeName(program);

  auto* upgrader = new TauAutoUpgrader(nullptr);
  upgrader->InfoFileURL = infoURL;
  upgrader->ShowMessages = TauAutoUpgraderShowMessages{};
  upgrader->Wizard()->Enabled = false;
  {
    std::uint64_t id = 0;
    if (!installations.empty()) {
      id = installations.front();
    } else if ((!program.empty() || !folder.empty()) &&
               InstallationID(Application->ExeName(), TIDMaking::ReadOnly, id)) {
      installations.push_back(id);
    } else {
      // What a launcher without its number yet does: draw one. Kept for
      // this run only, so that the check leaves the installation as it is.
      if (!program.empty() || !folder.empty())
        std::cerr << "qorv-check: " << Application->ExeName() << " has no installation number yet ("
                  << kInstallationIDSuffix << "); this check draws one for itself\n";
      std::uint8_t bytes[8] = {};
      RandomBytes(bytes, sizeof bytes);
      for (std::uint8_t b : bytes) id = id << 8 | b;
    }
    upgrader->InstallationNumber = id;
  }
  if (haveDate) {
    upgrader->VersionControl = qorv::byDate;
    upgrader->VersionDate = versionDate;
  } else {
    upgrader->VersionControl = qorv::byNumber;
    upgrader->VersionNumber = versionNumber;
  }

  enum class End { None, Update, NoUpdate, Failure };
  End end = End::None;
  HANDLE done = nullptr;
  auto finish = [&](End how) {
    if (end == End::None) end = how;
    SetSignal(done);
  };
  bool lostAny = false;

  upgrader->OnBeginUpgrade = TAUBeginUpgradeEvent(
      nullptr, [&](TObject*, const std::string&, TacUpgradeMethod, TStringList*, bool&) { Line("OnBeginUpgrade"); });
  upgrader->OnNoUpdateAvailable = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnNoUpdateAvailable");
    finish(End::NoUpdate);
  });
  upgrader->OnNoInfoFile = TNotifyEvent(nullptr, [&](TObject*) {
    if (!upgrader->InfoRefusal().empty()) {
      Line("OnNoInfoFile", "refused " + Quote(upgrader->InfoRefusal()));
      std::cerr << "qorv-check: the information file is refused: " << qorv::tools::InSystemWords(upgrader->InfoRefusal())
                << "\n";
    } else {
      Line("OnNoInfoFile", std::to_string(upgrader->StatusCode()));
      std::cerr << "qorv-check: the server did not give the information file (status " << upgrader->StatusCode()
                << ")\n";
    }
    finish(End::Failure);
  });
  upgrader->OnHostUnreachable =
      TAUHostUnreachableEvent(nullptr, [&](TObject*, const std::string& url, const std::string& host) {
        Line("OnHostUnreachable", Quote(url) + " " + Quote(host));
        const std::string reason = qorv::tools::InSystemWords(upgrader->FailureText());
        if (IsTimeout(reason))
          std::cerr << "qorv-check: the server " << host << " did not answer within " << timeoutSeconds
                    << " s (--timeout): " << reason << "\n";
        else
          std::cerr << "qorv-check: host " << host << " unreachable" << (reason.empty() ? "" : ": " + reason) << "\n";
        finish(End::Failure);
      });
  upgrader->OnConnLost = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnConnLost");
    std::cerr << "qorv-check: the connection was lost before the whole file arrived\n";
    finish(End::Failure);
  });
  upgrader->OnLaterUpgrade = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnLaterUpgrade");
    finish(End::NoUpdate);
  });

  if (folder.empty()) {
    // The check is one transfer: the option bounds each silence of it.
    const auto silence = static_cast<std::uint32_t>(timeoutSeconds) * 1000U;
    upgrader->Timeouts()->ConnectTimeout = silence;
    upgrader->Timeouts()->SendTimeout = silence;
    upgrader->Timeouts()->ReceiveTimeout = silence;
    const bool available = upgrader->CheckUpdate(true);
    if (end == End::Failure) {
      upgrader->Free();
      return 2;
    }
    if (end == End::None && !available) {
      // The check ended without any outcome of its own: the application's
      // loop stopped.
      std::cerr << "qorv-check: the check ended without an answer\n";
      upgrader->Free();
      return 2;
    }
    Line("UpdateAvailable", available ? "true" : "false");
    Line("Version", Quote(upgrader->AnnouncedVersion()));
    Line("Date", Quote(upgrader->AnnouncedDate()));
    if (ChannelKey) {
      const TChannelRollout& rollout = upgrader->ChannelRollout();
      Line("Rollout", std::to_string(rollout.Percent) + "%" + (rollout.Halted ? " halted" : ""));
      const std::string release =
          upgrader->AnnouncedVersion().empty() ? upgrader->AnnouncedDate() : upgrader->AnnouncedVersion();
      for (std::uint64_t id : installations)
        Line("Installation", std::to_string(id) + (TakesRelease(rollout, id, release) ? " in" : " out"));
      // The patch the program (--program's file, else this tool's own)
      // would take instead of each file that has any.
      for (const TChannelFile& file : upgrader->ChannelFiles()) {
        if (file.Patches.empty()) continue;
        const TChannelPatch* patch = upgrader->PatchToTake(file);
        Line("Patch", Quote(file.URL) + " " + (patch != nullptr ? Quote(patch->URL) : std::string("none")));
      }
    }
    if (available) {
      Line("Method", std::to_string(upgrader->InfoUpgradeMethod) + " " + MethodName(upgrader->InfoUpgradeMethod));
      Line("Message", Quote(upgrader->AnnouncedMessage()));
      for (int i = 0; i < upgrader->DownloadList->Count(); ++i) Line("URL", Quote(upgrader->DownloadList->Strings(i)));
    }
    upgrader->Free();
    return available ? 0 : 1;
  }

  // A whole session into the folder.
  int lastQuarter = -1;
  upgrader->OnFileStart = TAUFileStartEvent(
      nullptr, [&](TObject*, const std::string& url, std::int32_t size, const TDateTime& time, bool&) {
        lastQuarter = -1;
        Line("OnFileStart", Quote(url) + " " + std::to_string(size) + " " + IsoTime(time));
      });
  upgrader->OnProgress = TAUProgressEvent(
      nullptr, [&](TObject*, const std::string&, std::int32_t size, std::int32_t read, std::int32_t, std::int32_t,
                   std::uint8_t percent, std::uint8_t total, float rate) {
        // A few lines per file: at each quarter reached.
        const int quarter = percent / 25;
        if (quarter == lastQuarter) return;
        lastQuarter = quarter;
        std::ostringstream s;
        s << read << '/' << size << ' ' << static_cast<int>(percent) << "% " << static_cast<int>(total) << "% "
          << rate << "KB/s";
        Line("OnProgress", s.str());
      });
  upgrader->OnFileDone = TAUFileDoneEvent(nullptr, [&](TObject*, const std::string& name) {
    Line("OnFileDone", Quote(name));
  });
  upgrader->OnLostFile =
      TAULostFileEvent(nullptr, [&](TObject*, const std::string& url, std::int32_t code, bool&) {
        lostAny = true;
        Line("OnLostFile", Quote(url) + " " + std::to_string(code));
        if (code == kLostFileBadName)
          std::cerr << "qorv-check: " << url << " names no plain file of the program's folder\n";
        else if (code == kLostFileDuplicateName)
          std::cerr << "qorv-check: " << url << " names a file an earlier URL already brought\n";
        else if (code == kLostFileBadDigest)
          std::cerr << "qorv-check: " << url << " is not the file the signed channel describes\n";
        else
          std::cerr << "qorv-check: the server answered " << code << " for " << url << "\n";
      });
  upgrader->OnAborted = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnAborted");
    finish(End::NoUpdate);
  });
  upgrader->OnUpgradeFailed =
      TAUUpgradeFailedEvent(nullptr, [&](TObject*, TauUpgradeFailure reason, const std::string& file) {
        Line("OnUpgradeFailed", std::to_string(static_cast<int>(reason)) + " " + Quote(file));
        if (reason == ufCannotHandOver)
          std::cerr << "qorv-check: no hand-over to the applier is possible for " << file << "\n";
        else
          std::cerr << "qorv-check: cannot write " << file << "\n";
        finish(End::NoUpdate);
      });
  upgrader->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [&](TObject*, bool& restart) {
    restart = false;
    Line("OnEndUpgrade");
    finish(lostAny ? End::NoUpdate : End::Update);
  });

  upgrader->CheckUpdate(false);
  if (end == End::None) WaitForSignal(done, static_cast<std::uint32_t>(timeoutSeconds) * 1000U, true);
  if (end == End::None) {
    std::cerr << "qorv-check: no end of the session within " << timeoutSeconds << " s\n";
    upgrader->StopTransfer();
    end = End::Failure;
  }
  upgrader->Free();
  switch (end) {
    case End::Update: return 0;
    case End::NoUpdate: return 1;
    default: return 2;
  }
}
