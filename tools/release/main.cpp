// qorv-release: the administrators' tool that makes the signing key of an
// update channel and writes the channel's signed information file.
//
//   qorv-release keygen PRIVATE_KEY_FILE
//   qorv-release public PRIVATE_KEY_FILE
//   qorv-release --help
//   qorv-release write --key PRIVATE_KEY_FILE --base-url URL --version V
//                      --date MM/DD/YYYY [--method 0|1|2] [--message TEXT]
//                      [--expires-days N] [--published VERSION]
//                      [--rollout PERCENT] [--halt] [--previous DIR]...
//                      [-o OUTPUT] FILE...
//
// keygen creates PRIVATE_KEY_FILE (never over an existing file; readable by
// its owner only) and PRIVATE_KEY_FILE.pub beside it, and prints the public
// key as 64 hexadecimal digits, the form the launcher's build takes; the
// .pub file holds the same digits and is the file to give a build. public
// prints the public key of an existing private key file. write digests each
// FILE and writes the whole information file, its URLs being the base URL
// (http or https), "/" and each FILE's name,
// valid for N days (30 unless told), to OUTPUT or standard output; with -o
// it prints one line per file ("File URL SIZE SHA256") and the expiry.
// Every line of the file ends in CR LF, the line breaks inside the message
// too, whichever the message was given with.
// --published names the version the channel announces now: a version that
// is not newer is refused, so a release can never step a channel back. A
// launcher among the FILES (it carries the version it was built as) must be
// built as --version: launchers would take one of another version for the
// release and download it again at every start, so it is refused.
// --rollout offers the release to that share of the installations first
// (0 to 100; 100, or no option, offers it to all); --halt stops new
// downloads of it (support/auRollout.h).
// --previous DIR (one or more, with -o) makes, for each FILE whose name DIR
// also holds with other bytes, a patch from DIR's file (support/auPatch.h),
// written beside OUTPUT as "<name>.<first 16 digits of the earlier
// digest>.patch" and published at the base URL like the files; a patch no
// smaller than its file is left out.
//
// Exit status: 0 done (--help too: the usage goes to standard output);
// 1 a file or key that cannot be read or written; 2 bad arguments or a
// refused release. Reasons go to standard error, in this system's words.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/crypto/Crypto.h"
#include "platform/system/Errors.h"
#include "platform/system/Files.h"
#include "support/auChannel.h"
#include "support/auPatch.h"
#include "support/auUtils.h"
#include "support/auVersionMarker.h"
#include "tools/common/EventLines.h"
#include "tools/common/Reasons.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
using qorv::tools::Line;
using qorv::tools::Quote;

constexpr int kDefaultExpiryDays = 30;
// Ten years: a channel that must outlive that is better signed again.
constexpr int kMaxExpiryDays = 3650;

constexpr const char* kUsage =
    "usage: qorv-release keygen PRIVATE_KEY_FILE\n"
    "       qorv-release public PRIVATE_KEY_FILE\n"
    "       qorv-release write --key PRIVATE_KEY_FILE --base-url URL --version V\n"
    "                          --date MM/DD/YYYY [--method 0|1|2] [--message TEXT]\n"
    "                          [--expires-days N] [--published VERSION] [--rollout PERCENT]\n"
    "                          [--halt] [--previous DIR]... [-o OUTPUT] FILE...\n";

int Usage(const std::string& message) {
  std::cerr << "qorv-release: " << message << "\n" << kUsage;
  return 2;
}

int Help() {
  std::cout << kUsage
            << "\n"
               "keygen makes the channel's key pair: PRIVATE_KEY_FILE (readable by its owner only;\n"
               "keep it off the portal server) and PRIVATE_KEY_FILE.pub, the public key that the\n"
               "launchers' build takes (-DQORV_UPDATE_PUBLIC_KEY=PRIVATE_KEY_FILE.pub).\n"
               "public prints the public key of a private key file.\n"
               "write signs the information file of a release: each FILE is published at the\n"
               "base URL (http:// or https://), \"/\" and its name; --published names the version\n"
               "the channel announces now, and a release that is not newer is refused; a launcher\n"
               "among the FILES must have been built as --version.\n"
               "Exit status: 0 done, 1 a file or key that cannot be read or written,\n"
               "2 bad arguments or a refused release.\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}

int Failure(const std::string& message) {
  std::cerr << "qorv-release: " << message << "\n";
  return 1;
}

int Refusal(const std::string& message) {
  std::cerr << "qorv-release: " << message << "\n";
  return 2;
}

std::string LastError() { return qorv::tools::LastSystemReason(); }

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Up to four numbers joined by ".", which is what the launcher compares
// number by number; anything else it would compare as text.
bool IsVersionNumber(const std::string& text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!AllDigits(part) || part.size() > 9 || ++parts > 4) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool IsVersionDate(const std::string& text) {
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return false;
  const std::string month = text.substr(0, 2), day = text.substr(3, 2), year = text.substr(6);
  if (!AllDigits(month) || !AllDigits(day) || !AllDigits(year)) return false;
  TDateTime date = 0;
  return TryEncodeDate(std::stoi(year), std::stoi(month), std::stoi(day), date);
}

// Writes the public key file, never over an existing one (the name must be
// new), with the same bytes on every system: the file travels to the
// machines that build the launchers.
bool WritePublicKeyFile(const std::string& name, const Ed25519PublicKey& pub, std::string& why) {
  HANDLE file = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    why = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
              ? name + " exists; a key is never overwritten"
              : "cannot create " + name + ": " + SysErrorMessage(error);
    return false;
  }
  const std::string text = ToHex(pub) + "\n";
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    why = "cannot write " + name + ": " + SysErrorMessage(error);
    DeleteFile(name.c_str());
    return false;
  }
  return true;
}

int KeyGen(const std::string& keyFile) {
  const std::string pubFile = keyFile + ".pub";
  // Both names are looked at first, so that a refusal leaves nothing new.
  if (FileExists(pubFile)) return Refusal(pubFile + " exists; a key is never overwritten");
  Ed25519PrivateKey secret{};
  Ed25519PublicKey pub{};
  if (!Ed25519Generate(secret, pub)) return Failure("no key could be made");
  const bool created = CreatePrivateKeyFile(keyFile, secret);
  secret.fill(0);
  if (!created) {
    if (GetLastError() == ERROR_FILE_EXISTS) return Refusal(keyFile + " exists; a key is never overwritten");
    return Failure("cannot create " + keyFile + ": " + LastError());
  }
  std::string why;
  if (!WritePublicKeyFile(pubFile, pub, why)) {
    // A private key whose public half was never handed out is of no use.
    DeleteFile(keyFile.c_str());
    return Failure(why);
  }
  std::cout << ToHex(pub) << std::endl;
  return 0;
}

// An absolute http or https URL with a host, since launchers download the
// files from it.
bool IsWebURL(const std::string& url) {
  const std::string lower = LowerCase(url);
  for (const std::string scheme : {"http://", "https://"})
    if (lower.rfind(scheme, 0) == 0 && url.size() > scheme.size() && url[scheme.size()] != '/') return true;
  return false;
}

// Every line break of a message becomes CR LF, as the file's own lines end.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A launcher among the files carries the version it was built as
// (support/auVersionMarker.h), read without running it. Carried is left
// empty when the file marks no version or only Version; otherwise it is
// the other version. The file is read in blocks, each looked at with the
// end of the one before, so that a marker across two blocks is found too.
// False when the file cannot be read.
bool LauncherVersionOf(const std::string& file, const std::string& version, std::string& carried) {
  // Longer than the prefix, the longest version number and the zero byte.
  constexpr std::size_t kCarried = 64;
  constexpr std::size_t kBlock = 1 << 20;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return false;
  carried.clear();
  std::string window;
  std::vector<char> block(kBlock);
  while (in.read(block.data(), kBlock) || in.gcount() > 0) {
    window.append(block.data(), static_cast<std::size_t>(in.gcount()));
    for (const std::string& marked : VersionMarkersIn(window))
      if (CompareVersions(marked, version) != 0) carried = marked;
    window.erase(0, window.size() - std::min(window.size(), kCarried));
  }
  return !in.bad();
}

bool ReadKey(const std::string& keyFile, Ed25519PrivateKey& secret, std::string& why) {
  if (ReadPrivateKeyFile(keyFile, secret)) return true;
  why = GetLastError() == ERROR_INVALID_DATA ? keyFile + " does not hold 64 hexadecimal digits"
                                             : "cannot read " + keyFile + ": " + LastError();
  return false;
}

int Public(const std::string& keyFile) {
  Ed25519PrivateKey secret{};
  Ed25519PublicKey pub{};
  std::string why;
  if (!ReadKey(keyFile, secret, why)) return Failure(why);
  const bool ok = Ed25519PublicOf(secret, pub);
  secret.fill(0);
  if (!ok) return Failure("the key in " + keyFile + " is not usable");
  std::cout << ToHex(pub) << std::endl;
  return 0;
}

int Write(int argc, char** argv) {
  std::string keyFile, baseURL, version, date, message, published, output;
  bool haveVersion = false, haveDate = false, havePublished = false;
  int method = 0, expiresDays = kDefaultExpiryDays;
  TChannelRollout rollout;
  std::vector<std::string> files, previous;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--key") {
      if (!value(keyFile) || keyFile.empty()) return Usage("--key needs a private key file");
    } else if (arg == "--base-url") {
      if (!value(baseURL) || baseURL.empty()) return Usage("--base-url needs a URL");
      if (!IsWebURL(baseURL))
        return Usage("--base-url needs an http:// or https:// URL, such as https://portal.example.com/updates");
    } else if (arg == "--version") {
      if (!value(version) || !IsVersionNumber(version))
        return Usage("--version needs up to four numbers joined by \".\", such as 1.0.0.7");
      haveVersion = true;
    } else if (arg == "--date") {
      if (!value(date) || !IsVersionDate(date)) return Usage("--date needs a date MM/DD/YYYY, such as 09/15/2015");
      haveDate = true;
    } else if (arg == "--method") {
      if (!value(text) || (text != "0" && text != "1" && text != "2")) return Usage("--method needs 0, 1 or 2");
      method = text[0] - '0';
    } else if (arg == "--message") {
      if (!value(message)) return Usage("--message needs a text");
    } else if (arg == "--expires-days") {
      if (!value(text) || !AllDigits(text) || text.size() > 4 || std::stoi(text) < 1 ||
          std::stoi(text) > kMaxExpiryDays)
        return Usage("--expires-days needs a number of days from 1 to " + std::to_string(kMaxExpiryDays));
      expiresDays = std::stoi(text);
    } else if (arg == "--published") {
      if (!value(published) || published.empty()) return Usage("--published needs the version published now");
      havePublished = true;
    } else if (arg == "--rollout") {
      TChannelRollout read;
      if (!value(text) || text.empty() || !ParseRollout(text, "", read).empty())
        return Usage("--rollout needs a whole percentage from 0 to 100");
      rollout.Percent = read.Percent;
    } else if (arg == "--halt") {
      rollout.Halted = true;
    } else if (arg == "--previous") {
      if (!value(text) || text.empty() || !DirectoryExists(text)) return Usage("--previous needs a folder");
      previous.push_back(text);
    } else if (arg == "-o") {
      if (!value(output) || output.empty()) return Usage("-o needs a file name");
    } else if (arg == "--help" || arg == "-h") {
      return Help();
    } else if (arg == "--") {
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (keyFile.empty()) return Usage("no --key");
  if (baseURL.empty()) return Usage("no --base-url");
  if (!haveVersion) return Usage("no --version");
  if (!haveDate) return Usage("no --date");
  if (files.empty()) return Usage("no file to publish");
  if (havePublished && CompareVersions(version, published) <= 0)
    return Refusal("version " + version + " is not newer than the published " + published +
                   "; launchers would not take it");

  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  TChannelRelease release;
  release.Version = version;
  release.Date = date;
  release.Method = method;
  release.Message = WithCrLf(message);
  release.Rollout = rollout;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    if (name.empty()) return Usage(file + " names no file");
    TChannelFile entry;
    entry.URL = baseURL + "/" + name;
    if (!Sha256OfFile(file, entry.Digest, entry.Size)) return Failure("cannot read " + file + ": " + LastError());
    std::string carried;
    if (!LauncherVersionOf(file, version, carried)) return Failure("cannot read " + file + ": " + std::strerror(errno));
    if (!carried.empty())
      return Refusal(name + " is a launcher built as version " + carried + ", not " + version +
                     ": launchers would install it as " + version + " and download it again at every start. "
                     "Build it as " + version + " (-DQORV_VERSION_NUMBER=" + version + "), or publish it as " +
                     carried + ".");
    release.Files.push_back(std::move(entry));
  }
  if (!previous.empty() && output.empty()) return Usage("--previous needs -o: the patches go beside it");
  for (std::size_t i = 0; i < files.size(); ++i) {
    TChannelFile& entry = release.Files[i];
    const std::string name = ExtractFileName(files[i]);
    for (const std::string& dir : previous) {
      const std::string earlier = IncludeTrailingPathDelimiter(dir) + name;
      if (!FileExists(earlier)) continue;
      TChannelPatch patch;
      std::int64_t earlierSize = 0;
      if (!Sha256OfFile(earlier, patch.From, earlierSize)) return Failure("cannot read " + earlier + ": " + LastError());
      if (patch.From == entry.Digest) continue;
      if (std::any_of(entry.Patches.begin(), entry.Patches.end(),
                      [&](const TChannelPatch& p) { return p.From == patch.From; }))
        continue;
      if (entry.Patches.size() == static_cast<std::size_t>(kMaxPatchesPerFile))
        return Refusal(name + " has earlier versions in more than " + std::to_string(kMaxPatchesPerFile) + " folders");
      const std::string patchName = name + "." + ToHex(patch.From).substr(0, 16) + ".patch";
      const std::string patchFile = ExtractFilePath(output) + patchName;
      std::string why;
      if (!MakePatch(earlier, files[i], patchFile, why)) return Failure(why);
      if (!Sha256OfFile(patchFile, patch.Digest, patch.Size)) return Failure("cannot read " + patchFile);
      if (patch.Size >= entry.Size) {
        DeleteFile(patchFile.c_str());
        continue;
      }
      patch.URL = baseURL + "/" + patchName;
      entry.Patches.push_back(std::move(patch));
    }
  }
  const TDateTime now = UniversalNow();
  if (now == 0) return Failure("the clock cannot be read");
  release.Expires = now + expiresDays;

  Ed25519PrivateKey secret{};
  std::string why;
  if (!ReadKey(keyFile, secret, why)) return Failure(why);
  const std::string text = WriteChannel(release, secret, &why);
  secret.fill(0);
  if (text.empty()) return Refusal("the release cannot be written: " + why);

  if (output.empty()) {
    std::cout << text << std::flush;
    return std::cout ? 0 : Failure("cannot write to standard output");
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Failure("cannot write " + output);
  for (const TChannelFile& file : release.Files)
    Line("File", Quote(file.URL) + " " + std::to_string(file.Size) + " " + ToHex(file.Digest));
  for (const TChannelFile& file : release.Files)
    for (const TChannelPatch& patch : file.Patches)
      Line("Patch", Quote(patch.URL) + " " + std::to_string(patch.Size) + " " + ToHex(patch.Digest) + " from " +
                        ToHex(patch.From));
  Line("Expires", FormatExpiry(release.Expires));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h") return Help();
  if (command == "keygen" || command == "public") {
    if (argc == 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")) return Help();
    if (argc != 3 || argv[2][0] == '\0' || argv[2][0] == '-') return Usage(command + " needs one private key file");
    return command == "keygen" ? KeyGen(argv[2]) : Public(argv[2]);
  }
  if (command == "write") return Write(argc, argv);
  if (command.empty()) return Usage("no command");
  return Usage("unknown command " + command);
}
