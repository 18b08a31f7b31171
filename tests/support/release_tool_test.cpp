// qorv-release as a black box: a key made, a channel written for two files
// and verified with the public key the tool printed; what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "support/auVersionMarker.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
using qorv::testing::ReadAll;
using qorv::testing::TempDir;
using qorv::testing::ToolResult;

// Runs the tool from inside the temporary folder, so relative names such as channel.key land
// there. The arguments pass through a shell, so tests quote spaces and braces themselves. timeout
// 60 stops a tool that hangs, and standard error goes to the folder's errors file.
ToolResult Release(const TempDir& dir, const std::string& args) {
  return qorv::testing::RunTool("cd " + dir.path() + " && timeout 60 " QORV_RELEASE_PATH " " + args,
                                dir.file("errors"));
}

// True for any name stat can find, including a folder.
bool Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// A command line the tool refuses: its exit status, a piece of its reason,
// and no information file written (out.inf).
struct Refusal {
  std::string args;
  // Rows use 2 for refused arguments, and 1 for files that cannot be read or hold no key.
  int exitCode;
  std::string reason;
};

// All rows run in one folder and out.inf is checked after each one, so a row that wrongly wrote it
// would also fail every row after it.
void ExpectRefused(const TempDir& dir, const std::vector<Refusal>& rows) {
  for (const Refusal& row : rows) {
    const ToolResult r = Release(dir, row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args << "\n" << r.errors;
    EXPECT_NE(r.errors.find(row.reason), std::string::npos) << row.args << "\n" << r.errors;
    EXPECT_FALSE(Exists(dir.file("out.inf"))) << row.args;
  }
}

TEST(ReleaseTool, KeyThenSignedChannelForTwoFiles) {
  TempDir dir;
  const ToolResult keygen = Release(dir, "keygen channel.key");
  ASSERT_EQ(keygen.exitCode, 0) << keygen.errors;
  // keygen prints exactly one line, the public key in hex; it is used later to verify the signed
  // channel.
  ASSERT_EQ(keygen.lines.size(), 1u);
  Ed25519PublicKey pub{};
  ASSERT_TRUE(FromHex(keygen.lines[0], pub)) << keygen.lines[0];
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("channel.key").c_str(), &st), 0);
  // The private key file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = ReadAll(dir.file("channel.key"));

  // A second keygen at the same name exits with 2, reports that the file exists and leaves the key
  // untouched.
  const ToolResult again = Release(dir, "keygen channel.key");
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.errors.find("exists"), std::string::npos) << again.errors;
  EXPECT_EQ(ReadAll(dir.file("channel.key")), key);

  // public reads the key file and must print the same line keygen did.
  const ToolResult shown = Release(dir, "public channel.key");
  EXPECT_EQ(shown.exitCode, 0) << shown.errors;
  EXPECT_EQ(shown.lines, keygen.lines);

  // One file of 100003 bytes and one empty file, so a zero size and its digest are signed too.
  ASSERT_TRUE(dir.write("Qorv.exe", std::string(100000, 'q') + "end"));
  ASSERT_TRUE(dir.write("Help.chm", ""));
  // Taken before the tool runs, as the lower bound for the expiry check.
  const TDateTime before = UniversalNow();
  const ToolResult write = Release(dir,
                                   "write --key channel.key --base-url http://portal.test/files/ --version 1.0.0.7 "
                                   "--date 06/01/2026 --method 1 --message 'Version 1.0.0.7' --expires-days 10 "
                                   "--published 1.0.0.6 -o Version.inf Qorv.exe Help.chm");
  ASSERT_EQ(write.exitCode, 0) << write.errors;
  const std::string text = ReadAll(dir.file("Version.inf"));

  // Verified with the key the tool printed, at the present moment. The file entries must come back
  // in the order given on the command line.
  const TChannelVerdict verdict = VerifyChannel(text, pub, UniversalNow());
  ASSERT_TRUE(verdict.Trusted) << verdict.Reason << "\n" << text;
  const std::vector<std::string> names = {"Qorv.exe", "Help.chm"};
  ASSERT_EQ(verdict.Files.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Sha256Digest digest{};
    std::int64_t size = -1;
    ASSERT_TRUE(Sha256OfFile(dir.file(names[i]), digest, size));
    EXPECT_EQ(verdict.Files[i].URL, "http://portal.test/files/" + names[i]);
    EXPECT_EQ(verdict.Files[i].Size, size);
    EXPECT_EQ(verdict.Files[i].Digest, digest);
    // Standard output has one line per file: the quoted URL, the size in bytes and the digest in
    // hex. The URL is the base URL followed directly by the file name.
    EXPECT_EQ(write.lines.at(i), "File \"" + verdict.Files[i].URL + "\" " + std::to_string(size) + " " + ToHex(digest));
  }
  // Ten days from the moment of writing, to the second.
  EXPECT_GE(verdict.Expires, before + 10 - 1.0 / 86400);
  EXPECT_LE(verdict.Expires, UniversalNow() + 10 + 1.0 / 86400);
  // The last output line is the expiry, in the form FormatExpiry gives.
  EXPECT_EQ(write.lines.back(), "Expires " + FormatExpiry(verdict.Expires));

  const TInfoEntries entries(text);
  // The values given on the command line come back unchanged from the signed text.
  EXPECT_EQ(entries.Value("version", false), "1.0.0.7");
  EXPECT_EQ(entries.Value("date", false), "06/01/2026");
  EXPECT_EQ(entries.Value("method", false), "1");
  EXPECT_EQ(entries.Value("message", true), "Version 1.0.0.7");

  // Another key's launcher refuses the same file.
  Ed25519PrivateKey otherSecret{};
  Ed25519PublicKey otherPub{};
  ASSERT_TRUE(Ed25519Generate(otherSecret, otherPub));
  EXPECT_FALSE(VerifyChannel(text, otherPub, UniversalNow()).Trusted);

  // Without -o the channel is the standard output, byte for byte but for
  // the expiry and signature of a later second.
  const ToolResult toOutput = Release(dir,
                                      "write --key channel.key --base-url http://portal.test/files --version 1.0.0.7 "
                                      "--date 06/01/2026 Qorv.exe");
  ASSERT_EQ(toOutput.exitCode, 0) << toOutput.errors;
  ASSERT_FALSE(toOutput.lines.empty());
  // Output lines are split at LF, so the first one keeps the CR of its CR LF ending. It also shows
  // that the channel opens with the version entry.
  EXPECT_EQ(toOutput.lines.front(), "#version=1.0.0.7\r");
}

TEST(ReleaseTool, RefusesNotNewerVersionsAndBadArguments) {
  TempDir dir;
  ASSERT_EQ(Release(dir, "keygen k").exitCode, 0);
  ASSERT_TRUE(dir.write("Qorv.exe", "program"));
  ASSERT_TRUE(dir.write("bad.key", "not a key\n"));
  const std::string base = "write --key k --base-url http://h --date 06/01/2026 -o out.inf ";
  const std::vector<Refusal> rows = {
      {base + "--version 1.0.0.7 --published 1.0.0.7 Qorv.exe", 2, "not newer than the published 1.0.0.7"},
      {base + "--version 1.0.0.7 --published 1.0.0.10 Qorv.exe", 2, "not newer than the published 1.0.0.10"},
      {base + "--version 1.0.0.7 --published 2 Qorv.exe", 2, "not newer"},
      {base + "--version 1.0.0.7.1 Qorv.exe", 2, "--version needs"},
      {base + "--version 1.0.x Qorv.exe", 2, "--version needs"},
      {"write --key k --base-url http://h --date 2026-06-01 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "--date needs"},
      {"write --key k --base-url http://h --date 02/30/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "--date needs"},
      {base + "--version 1.0.0.7 --method 3 Qorv.exe", 2, "--method needs"},
      {base + "--version 1.0.0.7 --expires-days 0 Qorv.exe", 2, "--expires-days needs"},
      {base + "--version 1.0.0.7 --message 'a } b' Qorv.exe", 2, "the message holds \"}\""},
      {base + "--version 1.0.0.7", 2, "no file to publish"},
      {base + "--version 1.0.0.7 --frobnicate Qorv.exe", 2, "unknown option --frobnicate"},
      {"write --base-url http://h --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "no --key"},
      {"write --key k --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "no --base-url"},
      {base + "--version 1.0.0.7 missing.bin", 1, "cannot read missing.bin"},
      {"write --key bad.key --base-url http://h --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 1,
       "does not hold 64 hexadecimal digits"},
      {"public nothing.key", 1, "cannot read nothing.key"},
      {"sign", 2, "unknown command sign"},
      {"", 2, "no command"},
  };
  // Every refusal left out.inf absent, so its existence afterwards shows this run wrote it.
  ExpectRefused(dir, rows);
  // The same release is written once the published version is older.
  const ToolResult ok = Release(dir, base + "--version 1.0.0.7 --published 1.0.0.6 Qorv.exe");
  EXPECT_EQ(ok.exitCode, 0) << ok.errors;
  EXPECT_TRUE(Exists(dir.file("out.inf")));
}

// A launcher carries the version it was built as. Published as another
// version, launchers would install it, find that version newer than
// themselves at the next start and download it again, for ever.
TEST(ReleaseTool, RefusesALauncherBuiltAsAnotherVersion) {
  TempDir dir;
  ASSERT_EQ(Release(dir, "keygen k").exitCode, 0);
  const std::string launcher = std::string("\x7f" "ELF program ") + QORV_VERSION_MARKER_PREFIX "1.0.0.6" + '\0' + "rest";
  ASSERT_TRUE(dir.write("Qorv.exe", launcher));
  // The same bytes under the name without .exe.
  ASSERT_TRUE(dir.write("Qorv", launcher));
  // The marker across the end of the tool's first block of 1 MiB.
  ASSERT_TRUE(dir.write("Large.exe", std::string((1 << 20) - 5, 'x') + launcher.substr(12)));
  // The prefix followed directly by a NUL, with no version, is not taken as a launcher; this file
  // is published below.
  ASSERT_TRUE(dir.write("Help.chm", std::string("help that quotes ") + QORV_VERSION_MARKER_PREFIX + '\0'));
  const std::string base = "write --key k --base-url http://h --date 06/01/2026 -o out.inf ";
  const std::vector<Refusal> rows = {
      {base + "--version 1.0.0.7 Help.chm Qorv.exe", 2,
       "Qorv.exe is a launcher built as version 1.0.0.6, not 1.0.0.7: launchers would install it as 1.0.0.7 and "
       "download it again at every start"},
      // The launcher's own name, as the channel may name the program.
      {base + "--version 1.0.0.7 Qorv", 2, "Qorv is a launcher built as version 1.0.0.6, not 1.0.0.7"},
      {base + "--version 1.0.0.5 --method 1 Qorv.exe", 2, "built as version 1.0.0.6, not 1.0.0.5"},
      {base + "--version 1.0.0.7 Large.exe", 2, "Large.exe is a launcher built as version 1.0.0.6, not 1.0.0.7"},
  };
  ExpectRefused(dir, rows);
  // The same file published as what it is, and a file that only names the
  // marker's prefix, go out.
  const ToolResult same = Release(dir, base + "--version 1.0.0.6 Help.chm Qorv.exe");
  EXPECT_EQ(same.exitCode, 0) << same.errors;
  EXPECT_TRUE(Exists(dir.file("out.inf")));

#if defined(QORV_LAUNCHER_FILE) && defined(QORV_NEXT_LAUNCHER_FILE)
  // The launchers the build makes: each carries its own version.
  const ToolResult next = Release(dir, base + "--version " QORV_NEXT_LAUNCHER_BUILT_AS " " QORV_NEXT_LAUNCHER_FILE);
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  // Removed, so the check after the old launcher's run shows that run wrote nothing.
  std::remove(dir.file("out.inf").c_str());
  // The current launcher offered as the next version is refused, and the reason names its own
  // built version.
  const ToolResult old = Release(dir, base + "--version " QORV_NEXT_LAUNCHER_BUILT_AS " " QORV_LAUNCHER_FILE);
  EXPECT_EQ(old.exitCode, 2) << old.errors;
  EXPECT_NE(old.errors.find("built as version " QORV_LAUNCHER_BUILT_AS ", not " QORV_NEXT_LAUNCHER_BUILT_AS),
            std::string::npos)
      << old.errors;
  EXPECT_FALSE(Exists(dir.file("out.inf")));
#endif
}

}  // namespace

namespace {

// keygen also writes KEY.pub, the file a build takes; the private key file
// says what it is, so that a build can refuse it.
TEST(ReleaseTool, KeyGenWritesThePublicKeyBesideThePrivateOne) {
  TempDir dir;
  const ToolResult keygen = Release(dir, "keygen channel.key");
  ASSERT_EQ(keygen.exitCode, 0) << keygen.errors;
  ASSERT_EQ(keygen.lines.size(), 1u);
  // The public key file holds the printed line and a newline.
  EXPECT_EQ(ReadAll(dir.file("channel.key.pub")), keygen.lines[0] + "\n");
  const std::string secret = ReadAll(dir.file("channel.key"));
  // rfind at position 0 tests that the file starts with the heading.
  EXPECT_EQ(secret.rfind(kPrivateKeyHeading, 0), 0u) << secret;
  // The private key file must not contain the public key's hex text.
  EXPECT_EQ(secret.find(keygen.lines[0]), std::string::npos) << "the private file holds the public key";
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("channel.key.pub").c_str(), &st), 0);
  // The others-read bit must be set on the public key file.
  EXPECT_NE(st.st_mode & 0004, 0u) << "the public key is for everyone to read";

  // A name whose .pub exists is refused before any key is made.
  ASSERT_TRUE(dir.write("other.key.pub", "kept\n"));
  const ToolResult refused = Release(dir, "keygen other.key");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.errors.find("other.key.pub exists"), std::string::npos) << refused.errors;
  EXPECT_FALSE(Exists(dir.file("other.key")));
  EXPECT_EQ(ReadAll(dir.file("other.key.pub")), "kept\n");
}

TEST(ReleaseTool, RefusesABaseURLThatIsNotHttpOrHttps) {
  TempDir dir;
  ASSERT_EQ(Release(dir, "keygen k").exitCode, 0);
  ASSERT_TRUE(dir.write("Qorv.exe", "program"));
  // Refused: another scheme, no scheme, a plain path, and http or https with no host.
  const std::vector<std::string> refused = {"ftp://portal.example.com/updates", "portal.example.com/updates",
                                            "file:///srv/updates", "http://", "https:///updates", "/srv/updates"};
  for (const std::string& url : refused) {
    // The URL is single-quoted for the shell.
    const ToolResult r = Release(dir, "write --key k --base-url '" + url +
                                          "' --version 1.0.0.7 --date 06/01/2026 -o out.inf Qorv.exe");
    EXPECT_EQ(r.exitCode, 2) << url << "\n" << r.errors;
    EXPECT_NE(r.errors.find("--base-url needs an http:// or https:// URL"), std::string::npos) << url << "\n"
                                                                                                << r.errors;
    EXPECT_FALSE(Exists(dir.file("out.inf"))) << url;
  }
  // The scheme may be upper-case, and a numeric host with a port is accepted.
  for (const std::string url : {"HTTPS://portal.example.com/updates", "http://127.0.0.1:8731"}) {
    const ToolResult r = Release(dir, "write --key k --base-url '" + url +
                                          "' --version 1.0.0.7 --date 06/01/2026 -o out.inf Qorv.exe");
    EXPECT_EQ(r.exitCode, 0) << url << "\n" << r.errors;
  }
}

// Every line of a written channel ends in CR LF, the message's own line
// breaks included, as the channel's documentation says.
TEST(ReleaseTool, EveryLineOfTheChannelEndsInCrLf) {
  TempDir dir;
  const ToolResult keygen = Release(dir, "keygen k");
  ASSERT_EQ(keygen.exitCode, 0) << keygen.errors;
  Ed25519PublicKey pub{};
  ASSERT_TRUE(FromHex(keygen.lines.at(0), pub));
  ASSERT_TRUE(dir.write("Qorv.exe", "program"));
  // printf gives the message a bare LF and a CR LF. Both come out as CR LF inside the braces of
  // the message entry.
  const ToolResult r = Release(dir, "write --key k --base-url http://h --version 1.0.0.7 --date 06/01/2026 "
                                    "--message \"$(printf 'First line.\\nSecond line.\\r\\nThird.')\" -o out.inf Qorv.exe");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const std::string text = ReadAll(dir.file("out.inf"));
  EXPECT_NE(text.find("#message={First line.\r\nSecond line.\r\nThird.}\r\n"), std::string::npos) << text;
  // Each LF in the file must come right after a CR.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_EQ(text[at - 1], '\r') << "a bare line break at byte " << at << " of\n" << text;
  // The text, with its line ends normalized, still verifies against the key keygen printed.
  EXPECT_TRUE(VerifyChannel(text, pub, UniversalNow()).Trusted);
}

// The tools word the system's reasons as this system does, not as the
// system the launcher was designed for.
TEST(ReleaseTool, ReasonsInThisSystemsWords) {
  TempDir dir;
  ASSERT_EQ(Release(dir, "keygen k").exitCode, 0);
  const ToolResult missing = Release(dir, "write --key k --base-url http://h --version 1.0.0.7 --date 06/01/2026 "
                                          "-o out.inf missing.bin");
  EXPECT_EQ(missing.exitCode, 1);
  // The reason ends, after the file name, with the C library's text for ENOENT.
  EXPECT_NE(missing.errors.find("cannot read missing.bin: " + std::string(std::strerror(ENOENT))), std::string::npos)
      << missing.errors;
  EXPECT_EQ(missing.errors.find("The system cannot"), std::string::npos) << missing.errors;
  // keygen into a folder that does not exist fails with 1 and the ENOENT text.
  const ToolResult folder = Release(dir, "keygen nowhere/k");
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_NE(folder.errors.find(std::strerror(ENOENT)), std::string::npos) << folder.errors;
}

// --help: the usage on standard output and success, for every tool; the
// launcher's --version needs no display.
TEST(ReleaseTool, ToolsExplainThemselves) {
  TempDir dir;
  // The fetch and check tools are tried only when the build defines their paths.
  std::vector<std::pair<std::string, std::string>> tools = {{QORV_RELEASE_PATH, "usage: qorv-release"}};
#ifdef QORV_FETCH_PATH
  tools.emplace_back(QORV_FETCH_PATH, "usage: qorv-fetch");
#endif
#ifdef QORV_CHECK_PATH
  tools.emplace_back(QORV_CHECK_PATH, "usage: qorv-check");
#endif
  for (const auto& [tool, usage] : tools) {
    for (const std::string flag : {"--help", "-h"}) {
      const ToolResult r = qorv::testing::RunTool("timeout 20 " + tool + " " + flag, dir.file("errors"));
      EXPECT_EQ(r.exitCode, 0) << tool << " " << flag << "\n" << r.errors;
      ASSERT_FALSE(r.lines.empty()) << tool << " " << flag;
      // The first line of standard output starts with the tool's usage text, and nothing goes to
      // standard error.
      EXPECT_EQ(r.lines[0].rfind(usage, 0), 0u) << tool << " " << flag << ": " << r.lines[0];
      EXPECT_EQ(r.errors, "") << tool << " " << flag;
    }
  }
#ifdef QORV_LAUNCHER_FILE
  // DISPLAY and WAYLAND_DISPLAY are removed from the environment, so the launcher must answer
  // --version without a display. It prints one line: its name and built version.
  const ToolResult version = qorv::testing::RunTool(
      "env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 " QORV_LAUNCHER_FILE " --version", dir.file("errors"));
  EXPECT_EQ(version.exitCode, 0) << version.errors;
  EXPECT_EQ(version.lines, std::vector<std::string>{"Qorv " QORV_LAUNCHER_BUILT_AS}) << version.errors;
#endif
}

// The example of docs/channel-format.md verifies with the public key the
// page gives, its lines ending in CR LF as the page says.
TEST(ReleaseTool, TheDocumentedExampleVerifies) {
  const std::string page = ReadAll(QORV_SOURCE_DIR "/docs/channel-format.md");
  const std::size_t heading = page.find("### An example");
  ASSERT_NE(heading, std::string::npos);
  // The example is the first fenced block after the heading; open + 4 skips the opening fence and
  // its newline.
  const std::size_t open = page.find("```\n", heading);
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = page.find("```", open + 4);
  ASSERT_NE(close, std::string::npos);
  std::string example;
  // The page stores LF line ends, so a CR is put before each LF to give the channel's CR LF form.
  for (char c : page.substr(open + 4, close - open - 4)) {
    if (c == '\n') example += '\r';
    example += c;
  }
  const std::size_t keyAt = page.find("Its public key is", close);
  ASSERT_NE(keyAt, std::string::npos);
  const std::size_t tick = page.find('`', keyAt);
  ASSERT_NE(tick, std::string::npos);
  Ed25519PublicKey pub{};
  // The key is the 64 characters after the first backtick following "Its public key is".
  ASSERT_TRUE(FromHex(page.substr(tick + 1, 64), pub)) << page.substr(tick + 1, 64);
  const TInfoEntries entries(example);
  TDateTime expires = 0;
  // The expiry is read from the example itself.
  ASSERT_TRUE(ParseExpiry(entries.Value("expires", false), expires));
  // Verifying one second before that expiry keeps the fixed example valid whatever day the test
  // runs.
  const TChannelVerdict verdict = VerifyChannel(example, pub, expires - 1.0 / 86400);
  EXPECT_TRUE(verdict.Trusted) << verdict.Reason << "\n" << example;
}

}  // namespace
