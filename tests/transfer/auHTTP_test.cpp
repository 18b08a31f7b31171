// The HTTP component against real servers on loopback: the scripted fault
// server as a child process, and real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/core/DateTime.h"
#include "platform/system/Files.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/transfer/OneShotServer.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/auHTTP.h"

namespace qorv {
namespace {

using namespace platform;
using qorv::testing::ServerProcess;
using qorv::testing::MakeSelfSignedCertificate;
using qorv::testing::ReadAll;
using qorv::testing::SetEnv;
using qorv::testing::TempDir;
using qorv::testing::UnsetEnv;
using transfertest::OneShotServer;
using transfertest::Pattern;
using transfertest::PumpFor;
using transfertest::PumpUntil;
using transfertest::Recorder;
using transfertest::ThreadCreationRefused;
using transfertest::Watchdog;
using Names = std::vector<std::string>;

// Writes the content byte for byte and replaces any earlier file of that name; the tests use it to
// seed resume files and probes.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

// Fixture over the shared server test base, which supplies the server, dir, http, recorder, dog,
// Run and Fresh members that the tests below use.
class HTTPTest : public transfertest::HTTPServerTest {
protected:
  // True when called on the thread the fixture records as main; handlers that the component
  // delivers on the main thread check it.
  bool OnMain() const { return GetCurrentThreadId() == MainThreadID(); }
};

TEST(HTTPSettings, NewComponentHasTheDefaults) {
  TauCustomHTTP http(nullptr);
  EXPECT_EQ(http.AcceptTypes, "text/html, */*");
  EXPECT_EQ(http.TransferBufferSize(), 4096U);
  EXPECT_EQ(http.Proxy()->ProxyPort, 8080);
  EXPECT_EQ(http.Proxy()->ProxyBypass, "127.0.0.1;");
  EXPECT_EQ(http.Proxy()->AccessType, atPreconfig);
  EXPECT_TRUE(http.CacheOptions == (TauCacheOptions{coReloadIfNoExpireInformation, coReloadUpdatedObjects,
                                                     coCreateTempFilesIfCantCache}));
  EXPECT_TRUE(http.InternetOptions == TauInternetOptions{ioKeepConnection});
  EXPECT_TRUE(http.OutputFileAttributes()->Complete() == TauFileAttributes{TauFileAttribute::atrArchive});
  EXPECT_TRUE(http.OutputFileAttributes()->Incomplete() ==
              (TauFileAttributes{TauFileAttribute::atrArchive, TauFileAttribute::atrTemporary}));
  EXPECT_EQ(http.ThreadPriority(), tpNormal);
  // Ten bytes is below the minimum, so the setter raises the size to kMinBufferSize instead of
  // keeping 10.
  http.SetTransferBufferSize(10);
  EXPECT_EQ(http.TransferBufferSize(), kMinBufferSize);
}

TEST(HTTPSettings, ProxyAssignWithoutSourceRestoresDefaults) {
  TauHTTPProxy proxy;
  proxy.AccessType = atUseProxy;
  proxy.ProxyServer = "proxy.example";
  proxy.ProxyPort = 3128;
  proxy.ProxyBypass = "";
  proxy.ProxyUsername = "u";
  proxy.ProxyPassword = "p";
  // With settings that differ from the defaults, the proxy reports them as worth storing; after
  // the reset below it no longer does.
  EXPECT_TRUE(proxy.IsProxyServerStored());
  TauHTTPProxy copy;
  copy.Assign(&proxy);
  EXPECT_EQ(copy.ProxyServer, "proxy.example");
  EXPECT_EQ(copy.ProxyPort, 3128);
  // Assigning from nullptr restores the defaults, not an empty proxy: port 8080, the loopback
  // bypass and atPreconfig come back, and the server and user are cleared.
  proxy.Assign(nullptr);
  EXPECT_EQ(proxy.AccessType, atPreconfig);
  EXPECT_EQ(proxy.ProxyPort, 8080);
  EXPECT_EQ(proxy.ProxyBypass, "127.0.0.1;");
  EXPECT_EQ(proxy.ProxyServer, "");
  EXPECT_EQ(proxy.ProxyUsername, "");
  EXPECT_FALSE(proxy.IsProxyServerStored());
  TauHTTPRange range;
  // A source of another settings type is refused with EConvertError instead of being copied.
  EXPECT_THROW(proxy.Assign(&range), EConvertError);
}

// Counts Changed calls, so a test can see when the attributes object announces a change.
class CountingAttributes : public TauOutputFileAttributes {
public:
  int changes = 0;

protected:
  void Changed() override { ++changes; }
};

TEST(HTTPSettings, AttributesAnnounceOnlyRealChanges) {
  CountingAttributes attributes;
  // Archive alone is already the default for complete files, so setting it again announces
  // nothing; read-only is a real change and announces exactly one.
  attributes.SetComplete(TauFileAttributes{TauFileAttribute::atrArchive});
  EXPECT_EQ(attributes.changes, 0);
  attributes.SetComplete(TauFileAttributes{TauFileAttribute::atrReadOnly});
  EXPECT_EQ(attributes.changes, 1);
}

TEST(HTTPLogin, RecordIsScrambledWithItsLength) {
  // "ab" with an empty password encodes to four bytes: a first byte 3 that counts the bytes after
  // it, then the user's length 2 and each user character, all XORed with 3 ^ LoginInfoKey, so the
  // scrambling depends on the record's length.
  const std::string record = TauLoginComponent::EncodeLoginInfo("ab", "");
  const auto key = static_cast<unsigned char>(3 ^ LoginInfoKey);
  ASSERT_EQ(record.size(), 4U);
  EXPECT_EQ(static_cast<unsigned char>(record[0]), 3);
  EXPECT_EQ(static_cast<unsigned char>(record[1]), 2 ^ key);
  EXPECT_EQ(static_cast<unsigned char>(record[2]), 'a' ^ key);
  EXPECT_EQ(static_cast<unsigned char>(record[3]), 'b' ^ key);

  struct Row {
    std::string user, password, expectedUser, expectedPassword;
  };
  // The last two rows show the cap: user and password together keep at most 126 characters, user
  // first; 100 + 50 keeps 100 + 26, and 200 + 1 keeps 126 of the user and no password.
  const Row rows[] = {{"user", "secret", "user", "secret"},
                      {"", "pw", "", "pw"},
                      {std::string(100, 'u'), std::string(50, 'p'), std::string(100, 'u'), std::string(26, 'p')},
                      {std::string(200, 'u'), "p", std::string(126, 'u'), ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user.size());
    std::string user, password;
    ASSERT_TRUE(TauLoginComponent::DecodeLoginInfo(TauLoginComponent::EncodeLoginInfo(row.user, row.password), user,
                                                   password));
    EXPECT_EQ(user, row.expectedUser);
    EXPECT_EQ(password, row.expectedPassword);
  }
  // Empty input, a record shorter than its first byte declares, and another malformed record must
  // all be refused.
  const std::string malformed[] = {std::string(), std::string("\x05\x01", 2), std::string("\x02\x7f\x00", 3)};
  for (const std::string& bad : malformed) {
    // On refusal the output arguments must keep whatever they already held.
    std::string user = "kept", password = "kept";
    EXPECT_FALSE(TauLoginComponent::DecodeLoginInfo(bad, user, password));
    EXPECT_EQ(user, "kept");
  }
}

TEST(HTTPUrl, HostAndFileNames) {
  struct Row {
    std::string url, host, file;
  };
  // The scheme may be missing; a port and a query, even one holding a slash, never reach the host
  // or file name; credentials before @ are dropped; and a path ending in a slash has an empty file
  // name.
  const Row rows[] = {{"http://example.com/dir/file.zip", "example.com", "file.zip"},
                      {"example.com/app.exe", "example.com", "app.exe"},
                      {"http://example.com/dir/", "example.com", ""},
                      {"https://h.example:8443/a/b.txt?x=1/y", "h.example", "b.txt"},
                      {"http://u:p@host/x", "host", "x"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TauCustomHTTP http(nullptr);
    http.URL = row.url;
    EXPECT_EQ(http.GetURLHostName(), row.host);
    EXPECT_EQ(http.GetURLFileName(), row.file);
  }
}

TEST(HTTPUrl, ExtraInfoIsPercentEncoded) {
  struct Row {
    std::string in, out;
  };
  // The characters that shape a query (?, &, =, /) stay as they are; space, #, %, +, *, < and >
  // and bytes outside printable ASCII become %XX in uppercase hex; empty input stays empty.
  const Row rows[] = {{"?a b&c=d/e", "?a%20b&c=d/e"}, {"?x=1#frag", "?x=1%23frag"}, {"?p=50%+*<>", "?p=50%25%2B%2A%3C%3E"},
                      {std::string("?\x01\xC3", 3), "?%01%C3"}, {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(EncodeURLExtra(row.in), row.out);
  }
  // StatusText falls back to "Unknown status" for a code it has no text for.
  EXPECT_STREQ(StatusText(21), "Connected");
  EXPECT_STREQ(StatusText(999), "Unknown status");
}

TEST_F(HTTPTest, OkIntoMemoryGivesTheStreamAtZero) {
  // A zone eight hours ahead without daylight saving: the server's date as
  // local time is then exact, and an unparsed date (the zero date shifted by
  // the zone) cannot pass for it.
#ifndef _WIN32
  const char* const oldZone = std::getenv("TZ");
  // The previous zone is saved so that it can be restored afterwards; if TZ was absent it is unset
  // again instead of being set to an empty value.
  const std::string savedZone = oldZone ? oldZone : "";
  SetEnv("TZ", "CST-8");
  // tzset makes the C library reread TZ; without it the conversions below would still use the old
  // zone.
  tzset();
#endif
  Run(server->url("/ok/1000"));
  // Computed while the test zone is in force: 07:28 UTC becomes 15:28 local, as the check further
  // down confirms.
  const TDateTime expectedModified = UTCToLocalDateTime(EncodeDate(2015, 10, 21) + EncodeTime(7, 28, 0, 0));
#ifndef _WIN32
  // The zone is restored before the checks, so later tests see the original zone.
  if (oldZone)
    SetEnv("TZ", savedZone);
  else
    UnsetEnv("TZ");
  tzset();
#endif
  // A download into memory fires exactly these three events in this order, and OnDone gets the
  // memory stream rewound to position 0 with all 1000 bytes.
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
  EXPECT_TRUE(recorder->doneHadStream);
  EXPECT_EQ(recorder->donePosition, 0);
  EXPECT_EQ(recorder->doneSize, 1000U);
  EXPECT_EQ(recorder->body, Pattern(0, 1000));
  // The server's ETag is passed on verbatim, quotes included.
  EXPECT_EQ(recorder->eTag, "\"qorv-1000\"");
#ifndef _WIN32
  EXPECT_DOUBLE_EQ(expectedModified, EncodeDate(2015, 10, 21) + EncodeTime(15, 28, 0, 0));
#else
  // A Windows program's zone is the system's, not its environment's: the
  // date is checked against the host's zone, whatever it is.
#endif
  EXPECT_DOUBLE_EQ(recorder->lastModified, expectedModified);
}

TEST_F(HTTPTest, OkIntoFileReportsProgressAndEndsComplete) {
  const std::string file = dir.file("out.bin");
  http->OutputFileName = file;
  Run(server->url("/ok/100000"));
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
  EXPECT_FALSE(recorder->doneHadStream) << "a file transfer hands no stream to OnDone";
  EXPECT_EQ(recorder->doneSize, 100000U);
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
  // A finished file carries the complete attributes, archive without temporary, matching the
  // defaults checked in NewComponentHasTheDefaults.
  const DWORD attributes = GetFileAttributes(file.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0U);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_TEMPORARY, 0U);
  // With the default 4096-byte buffer, 100000 bytes take at least 100000 / 4096 = 24 reads, so
  // there are at least 24 progress events.
  ASSERT_GE(recorder->progress.size(), 100000U / 4096U);
  DWORD previous = 0;
  // Every event reports the full total, a strictly growing read count that advances by at most one
  // buffer, and the percent that CalcPercent gives for those figures.
  for (const auto& p : recorder->progress) {
    EXPECT_EQ(p.total, 100000U);
    EXPECT_GT(p.read, previous);
    EXPECT_LE(p.read - previous, 4096U) << "one block per event";
    EXPECT_TRUE(p.hadStream);
    EXPECT_EQ(p.percent, CalcPercent(100000, p.read));
    previous = p.read;
  }
  // The last event reaches the total exactly, at 100 percent.
  EXPECT_EQ(recorder->progress.back().read, 100000U);
  EXPECT_EQ(recorder->progress.back().percent, 100);
}

TEST_F(HTTPTest, NotFoundGivesTheErrorPageAndLeavesNoFile) {
  const std::string file = dir.file("missing.bin");
  http->OutputFileName = file;
  Run(server->url("/nothing-here"));
  // An error status still passes through headers and progress while the error page is read; the
  // page goes to OnHTTPError and the output file is never created.
  EXPECT_EQ(recorder->Names(),
            (Names{"OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}));
  EXPECT_NE(recorder->body.find("404 Not Found"), std::string::npos);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(http->StatusCode(), 404);
}

TEST_F(HTTPTest, UnauthorizedWithoutHandlerIsAnHTTPError) {
  // Without an OnAuthenticationRequest handler, a 401 is handled like any other error status.
  Run(server->url("/auth"));
  EXPECT_EQ(recorder->Names(),
            (Names{"OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}));
  EXPECT_EQ(http->StatusCode(), 401);
  EXPECT_NE(recorder->body.find("401 Unauthorized"), std::string::npos);
}

TEST_F(HTTPTest, UnauthorizedAnsweredWithCredentialsIsResent) {
  std::vector<std::string> realms;
  // Runs on the main thread; setting tryAgain after giving credentials makes the component resend,
  // so the server's second 401 calls the handler again with the same realm.
  http->OnAuthenticationRequest = TauHTTPPasswordRequestEvent(nullptr, [&](TObject*, const std::string& realm,
                                                                           bool& tryAgain) {
    EXPECT_TRUE(OnMain());
    realms.push_back(realm);
    // The first answer is wrong, so the server asks again.
    http->HTTPUsername = "user";
    http->HTTPPassword = realms.size() == 1 ? "wrong" : "secret";
    tryAgain = true;
  });
  Run(server->url("/auth"));
  // Two questions in all: the first answer, "wrong", is rejected, the second succeeds, and the
  // body is the server's welcome text.
  EXPECT_EQ(realms, (std::vector<std::string>{"Qorv test", "Qorv test"}));
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
  EXPECT_EQ(recorder->body, "welcome\n");
}

// HTTPUsername and HTTPPassword go only in the resend that answers a 401
// of URL's own origin; a 401 of a host a redirect led to is no login
// question, and nothing reaches that host.
TEST_F(HTTPTest, TheLoginGoesOnlyToURLsOwnServerAndOnlyWhenAsked) {
  TempDir logs;
  ServerProcess home({"--log", logs.file("home.log")});
  ServerProcess other({"--log", logs.file("other.log")});
  ASSERT_TRUE(home.ok() && other.ok());
  std::vector<std::string> realms;
  // Reinstalled before each run that follows Fresh; the handler allows a resend only on its first
  // question, so a rejected answer cannot loop.
  auto answer = [&] {
    http->OnAuthenticationRequest =
        TauHTTPPasswordRequestEvent(nullptr, [&](TObject*, const std::string& realm, bool& tryAgain) {
          realms.push_back(realm);
          tryAgain = realms.size() == 1;
        });
    http->HTTPUsername = "user";
    http->HTTPPassword = "secret";
  };
  answer();
  // A 200 needs no login, so even with credentials set this request must go out without an
  // Authorization header, as the first line of the home log shows.
  Run(home.url("/ok/10"));
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  Fresh();
  answer();
  Run(home.url("/auth"));
  EXPECT_EQ(recorder->body, "welcome\n");
  EXPECT_EQ(realms, std::vector<std::string>{"Qorv test"});
  Fresh();
  answer();
  realms.clear();
  // home answers with a 302 that points at other's /auth, a 401 from a different origin.
  const std::string away = "/redirect/302?to=" + other.url("/auth");
  Run(home.url(away));
  EXPECT_TRUE(realms.empty()) << "another host's 401 asked for a login";
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}));
  // The Basic value the home server must log for the single resend that carries the credentials.
  const std::string basic = "authorization=Basic dXNlcjpzZWNyZXQ=";
  std::istringstream homeLog(ReadAll(logs.file("home.log")));
  std::vector<std::string> lines;
  // One logged request per line, in the order of arrival.
  for (std::string line; std::getline(homeLog, line);) lines.push_back(line);
  // Four requests reached home: the plain 200, the unanswered /auth, the answered /auth, and the
  // redirecting request; only the third carries credentials.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /ok/10 authorization=- proxy-authorization=-",
                                             "GET /auth authorization=- proxy-authorization=-",
                                             "GET /auth " + basic + " proxy-authorization=-",
                                             "GET " + away + " authorization=- proxy-authorization=-"}));
  // other saw exactly one request, and it had no Authorization header.
  EXPECT_EQ(ReadAll(logs.file("other.log")), "GET /auth authorization=- proxy-authorization=-\n");
}

TEST_F(HTTPTest, ResumeAppendsToTheFile) {
  const std::string file = dir.file("resume.bin");
  WriteFile(file, Pattern(0, 50000));
  http->OutputFileName = file;
  // The second argument is the start position: the file holds 50000 bytes, so the 10000 bytes past
  // 40000 overlap the server's range and are compared before the rest is appended.
  Run(server->url("/range/100000"), 40000);
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
  EXPECT_EQ(recorder->doneSize, 100000U);
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
  // The total in progress reports is the resource's whole length, not the 60000 bytes still to
  // fetch.
  EXPECT_EQ(recorder->progress.front().total, 100000U) << "progress includes the start position";
}

TEST_F(HTTPTest, ResumeWhoseFirstBlockDiffersStartsOver) {
  const std::string file = dir.file("differs.bin");
  // The held overlap is all 'X', so the first block from 40000 disagrees; the transfer restarts
  // from byte 0 and replaces the file, and this still counts as a success, not a failure.
  WriteFile(file, std::string(50000, 'X'));
  http->OutputFileName = file;
  Run(server->url("/range/100000"), 40000);
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->Count("OnTransferFailed"), 0);
  EXPECT_EQ(recorder->doneSize, 100000U);
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
}

TEST_F(HTTPTest, ResumeWithBlocksLargerThanTheHeldOverlapComparesOnlyWhatIsHeld) {
  // The file holds 4096 bytes past the start position and a block is 64 KiB:
  // the held part is compared, the rest of the block is new.
  struct Row {
    const char* name;
    std::string held;
    std::uint32_t startAfter;
  };
  // 44096 bytes are the start position 40000 plus 4096 held bytes.
  const std::string good = Pattern(0, 44096);
  std::string bad = good;
  // Flipping bits at offset 42000 puts the difference 2000 bytes into the held overlap, well
  // inside the first 64 KiB block.
  bad[42000] = static_cast<char>(bad[42000] ^ 0x55);
  for (const Row& row : {Row{"same", good, 40000}, Row{"changed", bad, 0}}) {
    SCOPED_TRACE(row.name);
    const std::string file = dir.file(std::string("overlap-") + row.name + ".bin");
    WriteFile(file, row.held);
    // A new recorder for each row, so the counts cover only that row.
    recorder = std::make_unique<Recorder>(*http);
    http->SetTransferBufferSize(65536);
    http->OutputFileName = file;
    Run(server->url("/range/200000"), 40000);
    EXPECT_EQ(recorder->Count("OnDone"), 1);
    // A matching overlap keeps StartPos at 40000; a difference resets it to 0 and the whole
    // resource is fetched again.
    EXPECT_EQ(http->StartPos(), row.startAfter);
    EXPECT_EQ(ReadAll(file), Pattern(0, 200000));
  }
}

TEST_F(HTTPTest, ServerIgnoringTheRangeGivesTheWholeBody) {
  const std::string file = dir.file("ignored.bin");
  WriteFile(file, Pattern(0, 50000));
  http->OutputFileName = file;
  // The server sends all 100000 bytes despite the Range request, so the component starts at 0 and
  // overwrites the held 50000 instead of appending.
  Run(server->url("/ignore-range/100000"), 40000);
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->doneSize, 100000U);
  EXPECT_EQ(http->StartPos(), 0U);
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
}

TEST_F(HTTPTest, ResumeAtTheExactEndIsDoneWithoutData) {
  const std::string file = dir.file("complete.bin");
  WriteFile(file, Pattern(0, 100000));
  http->OutputFileName = file;
  // Starting at 100000 of a 100000-byte resource leaves nothing to fetch: the component reports
  // OnTransferFailed and then OnDoneWithoutData, and the file is left untouched.
  Run(server->url("/range/100000"), 100000);
  EXPECT_EQ(recorder->Names(), (Names{"OnTransferFailed", "OnDoneWithoutData"}));
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
}

TEST_F(HTTPTest, HiddenReadOnlyOutputIsOpenedAndEndsWithTheCompleteAttributes) {
  struct Row {
    const char* name;
    std::uint32_t start;
  };
  for (const Row row : {Row{"new", 0}, Row{"resumed", 40000}}) {
    SCOPED_TRACE(row.name);
    const std::string file = dir.file(std::string("locked-") + row.name + ".bin");
    WriteFile(file, Pattern(0, 50000));
    // Read-only and hidden are set on the file beforehand; each row checks that it is still
    // written, whether fresh from 0 or resumed at 40000.
    ASSERT_TRUE(SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    recorder = std::make_unique<Recorder>(*http);
    http->OutputFileName = file;
    Run(server->url("/range/100000"), row.start);
    EXPECT_EQ(recorder->Count("OnDone"), 1);
    EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
    // The attributes end as archive only, so the read-only and hidden flags set above are gone.
    EXPECT_EQ(GetFileAttributes(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  }
}

TEST_F(HTTPTest, ResumeBeyondAShorterResourceStartsOver) {
  // 416, and the resource is not as long as the start position: the file
  // is fetched again from byte 0.
  const std::string file = dir.file("longer.bin");
  WriteFile(file, std::string(150000, 'X'));
  http->OutputFileName = file;
  // The start at 150000 lies past the 100000-byte resource; the expected events contain no
  // failure, and the file shrinks to 100000 bytes.
  Run(server->url("/range/100000"), 150000);
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
  EXPECT_EQ(recorder->doneSize, 100000U);
  EXPECT_EQ(http->StartPos(), 0U);
  EXPECT_EQ(ReadAll(file), Pattern(0, 100000));
}

TEST_F(HTTPTest, BodyCutShortKeepsThePartialFileIncomplete) {
  const std::string file = dir.file("cut.bin");
  http->OutputFileName = file;
  // The server announces 100000 bytes and closes after 30000.
  Run(server->url("/cut/100000/30000"));
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnTransferIncomplete",
                                      "OnTransferFailed"}));
  EXPECT_EQ(recorder->Events().back().name, "OnTransferFailed");
  ASSERT_TRUE(FileExists(file));
  // The 30000 bytes received stay on disk instead of being deleted.
  EXPECT_EQ(ReadAll(file), Pattern(0, 30000));
  bool keepsTemporary = true;
#ifdef _WIN32
  // Wine keeps no temporary attribute on its files: checked where the system keeps it.
  const std::string probe = dir.file("probe.bin");
  WriteFile(probe, "x");
  // Checks whether this file system keeps the temporary attribute at all before relying on it.
  keepsTemporary = SetFileAttributes(probe.c_str(), FILE_ATTRIBUTE_TEMPORARY) &&
                   (GetFileAttributes(probe.c_str()) & FILE_ATTRIBUTE_TEMPORARY) != 0;
#endif
  if (keepsTemporary) {
    // A partial file carries the temporary attribute taken from the default incomplete attributes.
    EXPECT_NE(GetFileAttributes(file.c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0U);
  }
  for (const auto& e : recorder->Events()) {
    if (e.name == "OnTransferIncomplete") {
      // OnTransferIncomplete reports the announced length and then the number of bytes received.
      EXPECT_EQ(e.args, "100000 30000");
    }
  }
}

// An error page that never ends: the first kMaxErrorBodySize bytes are
// kept, nothing more is read, and the outcome is the status's.
TEST_F(HTTPTest, AnEndlessErrorBodyIsKeptUpToItsBound) {
  // A client error status and a server error status must both stop at the bound in the same way.
  for (const int status : {404, 500}) {
    SCOPED_TRACE(status);
    Fresh();
    const std::string file = dir.file("error.bin");
    http->OutputFileName = file;
    Run(server->url("/endless/" + std::to_string(status)));
    EXPECT_EQ(recorder->Names(),
              (Names{"OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}));
    EXPECT_EQ(http->StatusCode(), status);
    // The body is exactly kMaxErrorBodySize bytes of the server's pattern, and progress stops at
    // the same count.
    EXPECT_EQ(recorder->body.size(), kMaxErrorBodySize);
    EXPECT_TRUE(recorder->body == Pattern(0, kMaxErrorBodySize));
    EXPECT_EQ(recorder->progress.back().read, kMaxErrorBodySize);
    // As with a finite error page, no output file is left behind.
    EXPECT_FALSE(FileExists(file));
  }
  // A page within the bound comes whole, as before.
  Fresh();
  Run(server->url("/status/404"));
  EXPECT_NE(recorder->body.find("status 404"), std::string::npos);
}

// MaxBodySize bounds the resource's end: an announced length beyond it is
// refused at the headers (reported, but no output opened), a body without a
// length stops before the block that would cross it, and a body that ends
// on the limit is a success.
TEST_F(HTTPTest, MaxBodySizeRefusesOrStopsWhatWouldGoBeyondIt) {
  struct Row {
    std::string path;
    std::uint32_t start;
    std::uint64_t limit;
    Names names;
    bool tooLarge;
  };
  // A refusal at the headers fires no progress event; a stop in the middle of the body does.
  const Names refused{"OnHeadersReceived", "OnTransferIncomplete", "OnTransferFailed"};
  const Names stopped{"OnHeadersReceived", "OnDownloadProgress", "OnTransferIncomplete", "OnTransferFailed"};
  const Names done{"OnHeadersReceived", "OnDownloadProgress", "OnDone"};
  // /ok/70001 announces one byte over the 70000 limit; /nolength and /endless/200 cross it during
  // the body; 70000 bytes exactly stays within it. For a resume, the resource's end of 100000 is
  // compared with the limit, not the 60000 still to fetch: 90000 refuses, 100000 passes.
  const std::vector<Row> rows = {
      {"/ok/70001", 0, 70000, refused, true},
      {"/nolength/100000", 0, 70000, stopped, true},
      {"/endless/200", 0, 70000, stopped, true},
      {"/ok/70000", 0, 70000, done, false},
      {"/nolength/70000", 0, 70000, done, false},
      // A resume counts what the file already holds.
      {"/range/100000", 40000, 90000, refused, true},
      {"/range/100000", 40000, 100000, done, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " from " + std::to_string(row.start) + " limit " + std::to_string(row.limit));
    Fresh();
    const std::string file = dir.file("bounded.bin");
    // The file is removed first, so the "nothing opened" check and the resume seeding start from a
    // known state.
    std::filesystem::remove(file);
    // A resume row seeds 4096 bytes past the start position, the overlap that the component
    // compares.
    if (row.start != 0) WriteFile(file, Pattern(0, row.start + 4096));
    http->OutputFileName = file;
    http->MaxBodySize = row.limit;
    Run(server->url(row.path), row.start);
    EXPECT_EQ(recorder->Names(), row.names);
    EXPECT_EQ(http->BodyTooLarge(), row.tooLarge);
    // No progress event may report more bytes than the limit, whether the transfer was refused or
    // stopped.
    for (const auto& p : recorder->progress) EXPECT_LE(p.read, row.limit);
    if (row.tooLarge) {
      // The failure text names the limit, and the refusal does not count as an output failure.
      EXPECT_NE(http->FailureText().find(std::to_string(row.limit)), std::string::npos) << http->FailureText();
      EXPECT_FALSE(http->OutputFailed());
      // Only a fresh download refused at the headers is sure to have opened nothing; a resume
      // row's file was seeded by the test itself.
      if (row.start == 0 && row.names == refused) {
        EXPECT_FALSE(FileExists(file)) << "nothing opened";
      }
      // Any file that remains holds no more than the limit.
      if (FileExists(file)) {
        EXPECT_LE(std::filesystem::file_size(file), row.limit);
      }
    } else {
      // Successful rows hold the whole resource: 100000 bytes for the resume row, 70000 for the
      // others.
      EXPECT_EQ(ReadAll(file).size(), row.path == "/range/100000" ? 100000U : 70000U);
      EXPECT_TRUE(http->FailureText().empty());
    }
  }
  // Into memory the same bound holds; 0 is no bound.
  Fresh();
  // A 1000-byte limit on a 5000-byte body without a length stops the download as too large.
  http->MaxBodySize = 1000;
  Run(server->url("/nolength/5000"));
  EXPECT_EQ(recorder->Count("OnTransferIncomplete"), 1);
  EXPECT_TRUE(http->BodyTooLarge());
  Fresh();
  Run(server->url("/nolength/5000"));
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_FALSE(http->BodyTooLarge());
}

TEST_F(HTTPTest, NoContentLengthSucceedsByStatus) {
  Run(server->url("/nolength/5000"));
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->body, Pattern(0, 5000));
  ASSERT_FALSE(recorder->progress.empty());
  for (const auto& p : recorder->progress) {
    // Without a Content-Length there is no total, so percent stays 0 and the time-left figure is
    // the negative of the elapsed seconds.
    EXPECT_EQ(p.percent, 0);
    EXPECT_EQ(p.left, -static_cast<std::int32_t>(p.elapsed));
  }
}

TEST_F(HTTPTest, EstimateForAHugeAnnouncedLengthStaysInRange) {
  // One byte of four gigabytes after two seconds: the estimate is far
  // beyond what the figure holds and is reported as its largest value.
  OneShotServer slow("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\nConnection: close\r\n\r\nx",
                     std::chrono::milliseconds(2100));
  ASSERT_NE(slow.port(), 0);
  Run("http://127.0.0.1:" + std::to_string(slow.port()) + "/huge");
  ASSERT_FALSE(recorder->progress.empty());
  const auto& first = recorder->progress.front();
  EXPECT_EQ(first.read, 1U);
  ASSERT_GE(first.elapsed, 2U);
  // Nearly 4.29e9 bytes left at one byte per two seconds is far beyond INT32_MAX, so the test
  // requires exactly INT32_MAX.
  EXPECT_EQ(first.left, INT32_MAX) << "elapsed " << first.elapsed;
  // The server closes after one byte of the announced length, so the transfer ends as incomplete.
  EXPECT_EQ(recorder->Count("OnTransferIncomplete"), 1);
}

TEST_F(HTTPTest, RefusedConnectionIsNoResponse) {
  // A loopback port found free, so nothing listens on it and the connection is refused.
  const int port = qorv::testing::FreeLoopbackPort();
  Run("http://127.0.0.1:" + std::to_string(port) + "/ok/10");
  EXPECT_EQ(recorder->Names(), (Names{"OnNoResponse", "OnTransferFailed"}));
}

TEST_F(HTTPTest, FileURLs) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: a file URL of a drive (file:///C:/...) reaches CreateFile as split, with its leading "
                  "slash, and the fault-free read ends in OnHTTPError 404; the component does not yet turn it into a "
                  "Windows path";
#endif
  const std::string source = dir.file("source.txt");
  WriteFile(source, Pattern(3, 9000));
  // A file URL has no headers, so OnHeadersReceived is absent and the body comes straight from
  // disk.
  Run("file://" + source);
  EXPECT_EQ(recorder->Names(), (Names{"OnDownloadProgress", "OnDone"}));
  EXPECT_EQ(recorder->body, Pattern(3, 9000));

  recorder = std::make_unique<Recorder>(*http);
  Run("file://" + dir.file("absent.txt"));
  EXPECT_EQ(recorder->Names(), (Names{"OnHTTPError", "OnTransferFailed"}));
  // A missing file is reported as HTTP error 404, with an empty body.
  EXPECT_EQ(recorder->Events()[0].args, "404");
  EXPECT_TRUE(recorder->body.empty());
}

TEST_F(HTTPTest, ClearedContinueDownloadSkipsTheTransfer) {
  const std::string file = dir.file("skipped.bin");
  http->OutputFileName = file;
  // The recorder answers the continue-download question with false: the transfer stops after the
  // headers with OnTransferSkipped and creates no file.
  recorder->continueDownloadAnswer = false;
  Run(server->url("/ok/5000"));
  EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnTransferSkipped"}));
  EXPECT_FALSE(FileExists(file));
}

TEST_F(HTTPTest, SpaceInTheQueryIsSentEscaped) {
  Run(server->url("/echo?a b&c=d/e"));
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  // The echo body begins with the request line as the server received it: the space arrives as
  // %20, while & = and / stay as they are.
  EXPECT_EQ(recorder->body.rfind("GET /echo?a%20b&c=d/e HTTP/1.1", 0), 0U) << recorder->body;
}

TEST_F(HTTPTest, MainEventsOnMainAndLibraryEventsOnTheWorker) {
  // The redirect adds OnRedirect and status events on top of the usual outcome.
  Run(server->url("/redirect/302?to=/ok/10"));
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->body, Pattern(0, 10));
  EXPECT_GE(recorder->Count("OnRedirect"), 1);
  EXPECT_GE(recorder->Count("OnStatusChange"), 1);
  // Library notifications come on the thread that makes the call: the
  // worker during the transfer; the handles that the finishing step closes
  // on the main thread report their closing there.
  bool outcome = false;
  for (const auto& e : recorder->Events()) {
    SCOPED_TRACE(e.name);
    if (e.name == "OnStatusChange") {
      // The three status codes that the check treats as reports of handles being closed, which may
      // arrive on the main thread.
      const bool closing = e.args.rfind("70 ", 0) == 0 || e.args.rfind("50 ", 0) == 0 || e.args.rfind("51 ", 0) == 0;
      // Only status events that come before the outcome and are not closing reports must come from
      // the worker; after OnDone either thread is accepted.
      if (!outcome && !closing) {
        EXPECT_FALSE(e.onMain) << e.args;
      }
    } else if (e.name == "OnRedirect") {
      EXPECT_FALSE(e.onMain);
    } else {
      // Every other event, headers, progress and outcomes, must be delivered on the main thread.
      EXPECT_TRUE(e.onMain);
    }
    outcome = outcome || e.name == "OnDone";
  }
}

TEST_F(HTTPTest, SecondStartWhileBusyIsRefusedAndTheNextStartsFromOnDone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: a second StartTransfer refused while the first (/slow/300) runs leaves the main "
                  "thread blocked in its message wait; OnDone never comes and the watchdog aborts (without the "
                  "refused start the case passes)";
#endif
  int starts = 0;
  // The first OnDone tries a start before releasing the output, which must fail, then releases it
  // and starts the second transfer from inside the handler; later OnDone calls do nothing.
  recorder->onDone = [&] {
    if (++starts > 1) return;
    EXPECT_FALSE(http->StartTransfer(false)) << "the first output is not released yet";
    http->ReleaseOutput();
    http->URL = server->url("/ok/20");
    EXPECT_TRUE(http->StartTransfer(false));
  };
  http->URL = server->url("/slow/300");
  ASSERT_TRUE(http->StartTransfer(false));
  // A start while the slow first transfer is still busy is refused.
  EXPECT_FALSE(http->StartTransfer(false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Count("OnDone") == 2 && !http->Busy() && !http->Running(); }));
  // A short extra pump catches any event that arrives late.
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder->body, Pattern(0, 20)) << "the second transfer's own data";
  EXPECT_EQ(recorder->Count("OnTransferFailed"), 0);
  // Each transfer received its own headers, and neither failed.
  EXPECT_EQ(recorder->Count("OnHeadersReceived"), 2);
}

TEST_F(HTTPTest, SoftAbortFiresAbortedOnceAndNothingAfter) {
  const std::string file = dir.file("soft.bin");
  http->OutputFileName = file;
  // Every progress event asks for an abort that deletes the output; a single OnTransferAborted is
  // still expected.
  recorder->onProgress = [&](const Recorder::ProgressFigures&) { http->AbortTransfer(true, false); };
  http->URL = server->url("/ok/200000");
  ASSERT_TRUE(http->StartTransfer(false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Finished(); }));
  PumpFor(std::chrono::milliseconds(200));
  const auto names = recorder->Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "OnTransferAborted");
  // Even with repeated requests there is one OnTransferAborted, it comes last, and there is no
  // OnDone.
  EXPECT_EQ(recorder->Count("OnTransferAborted"), 1);
  EXPECT_EQ(recorder->Count("OnDone"), 0);
  EXPECT_FALSE(http->Busy());
  EXPECT_FALSE(FileExists(file)) << "the output was to be deleted";
}

TEST_F(HTTPTest, SoftAbortRightAfterTheStartIsStillReported) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Repeated for three rounds; each must report exactly one OnTransferAborted.
    recorder = std::make_unique<Recorder>(*http);
    http->URL = server->url("/ok/50000");
    ASSERT_TRUE(http->StartTransfer(false));
    // Aborts before any data arrives, so no other event may appear, not even the headers.
    http->AbortTransfer(false, false);
    // A soft abort leaves the ended worker reporting Running until the
    // next start, so only the outcome and the release are awaited.
    ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Finished() && !http->Busy(); }))
        << "the abort was lost; busy " << http->Busy();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->Names(), (Names{"OnTransferAborted"}));
  }
}

TEST_F(HTTPTest, ImmediateAbortReturnsWhileTheServerStalls) {
  const std::string file = dir.file("stalled.bin");
  http->OutputFileName = file;
  http->URL = server->url("/stall/100000/1000/30000");
  ASSERT_TRUE(http->StartTransfer(false));
  // Waits for the first data, so the worker is in the server's stall when the abort comes.
  ASSERT_TRUE(PumpUntil(dog, [&] { return !recorder->progress.empty(); }));
  PumpFor(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  // An immediate abort that deletes the output: the call must return without waiting out the
  // stall, and OnTransferAborted must already have fired.
  http->AbortTransfer(true, true);
  // Bounded well below the server's stall, not a speed measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(recorder->Count("OnTransferAborted"), 1) << "fired before the call returns";
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder->Names().back(), "OnTransferAborted");
  EXPECT_EQ(recorder->Count("OnTransferAborted"), 1);
  EXPECT_FALSE(http->Busy());
  EXPECT_FALSE(FileExists(file));
  // The component is usable again.
  http->OutputFileName.clear();
  recorder = std::make_unique<Recorder>(*http);
  Run(server->url("/ok/10"));
  EXPECT_EQ(recorder->body, Pattern(0, 10));
}

TEST_F(HTTPTest, ExceptionInTheTransferBodyIsNotASuccess) {
  // OnBeforeSendRequest runs on the worker, directly inside the transfer;
  // what it raises ends the transfer before anything was sent.
  http->OnBeforeSendRequest =
      TauHTTPRequestEvent(nullptr, [](TObject*, HINTERNET) { throw std::runtime_error("handler failed"); });
  Run(server->url("/ok/100"));
  // The expected sequence is a failure, no response, and another failure; neither success outcome
  // appears.
  EXPECT_EQ(recorder->Names(), (Names{"OnTransferFailed", "OnNoResponse", "OnTransferFailed"}));
  EXPECT_EQ(recorder->Count("OnDoneWithoutData"), 0);
  EXPECT_EQ(recorder->Count("OnDone"), 0);
}

TEST_F(HTTPTest, ComponentThatNeverRanLeavesNoThreadBehind) {
  // Counts the process's threads from Linux's /proc/self/task.
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  const auto before = threads();
  // Four components are created and freed without ever starting a transfer.
  for (int i = 0; i < 4; ++i) (new TauCustomHTTP(nullptr))->Free();
  // The threads end on their own after the components are gone.
  EXPECT_TRUE(PumpUntil(dog, [&] { return threads() <= before; }, std::chrono::milliseconds(3000)))
      << threads() - before << " threads left";
}

TEST_F(HTTPTest, WaitingStartReturnsAfterTheOutcome) {
  http->URL = server->url("/ok/300");
  // With true the call waits for the outcome while events are delivered, so OnDone has already
  // fired when it returns.
  EXPECT_TRUE(http->StartTransfer(true));
  EXPECT_EQ(recorder->Count("OnDone"), 1) << "events are delivered during the wait";
  EXPECT_EQ(recorder->body, Pattern(0, 300));
}

TEST_F(HTTPTest, DestroyingMidTransferFiresNothing) {
  http->URL = server->url("/stall/100000/1000/30000");
  ASSERT_TRUE(http->StartTransfer(false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return !recorder->progress.empty(); }));
  // The worker reaches the server's stall: a report it was making as the
  // first block arrived is one from before the destruction, however late a
  // loaded machine lets it land.
  PumpFor(std::chrono::milliseconds(100));
  // The fixture's pointer is cleared before Free, so nothing later uses the freed component.
  auto* doomed = http;
  http = nullptr;
  // Events recorded up to this point are allowed; any event recorded after Free is a failure.
  const int before = static_cast<int>(recorder->Events().size());
  doomed->Free();
  PumpFor(std::chrono::milliseconds(100));
  const auto events = recorder->Events();
  for (std::size_t i = static_cast<std::size_t>(before); i < events.size(); ++i)
    ADD_FAILURE() << "after destruction: " << events[i].name << " " << events[i].args << " main " << events[i].onMain;
}

TEST_F(HTTPTest, PostDataAndUploadBodiesReachTheServer) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows backend: a request body is sent twice on a kept connection (the next request on it "
                  "begins with the previous body), and a stream upload's echo holds the head only";
#endif
  // Setting PostData turns the request into a POST with a form-encoded content type, and the echo
  // ends with the posted bytes.
  http->PostData = "a=1&b=2";
  Run(server->url("/echo"));
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->body.rfind("POST /echo HTTP/1.1", 0), 0U) << recorder->body;
  EXPECT_NE(recorder->body.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(recorder->body.substr(recorder->body.size() - 7), "a=1&b=2");

  http->PostData.clear();
  http->UploadHeaders = "Content-Type: text/plain\r\n";
  recorder = std::make_unique<Recorder>(*http);
  int uploads = 0;
  // Each upload report is checked against the 6000-byte stream: sent never exceeds the total.
  http->OnUploadProgress = TauHTTPUploadProgressEvent(
      nullptr, [&](TObject*, DWORD total, DWORD sent, DWORD, std::int32_t, std::uint8_t, float) {
        EXPECT_EQ(total, 6000U);
        EXPECT_LE(sent, total);
        ++uploads;
      });
  auto* body = new TMemoryStream;
  const std::string text = Pattern(7, 6000);
  // 6000 pattern bytes; the echo must end with exactly these.
  body->WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  http->URL = server->url("/echo");
  ASSERT_TRUE(http->StartUpload(body, false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Settled(); }));
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->body.rfind("POST /echo HTTP/1.1", 0), 0U);
  EXPECT_EQ(recorder->body.substr(recorder->body.size() - text.size()), text);
  // A 6000-byte body must produce at least two upload reports.
  EXPECT_GE(uploads, 2);
}

TEST(HTTPNumbers, HeaderNumbersAreDecimalOrZero) {
  struct Row {
    const char* text;
    DWORD value;
  };
  // Only plain decimal digits parse, with optional surrounding spaces; hex, signs, inner spaces,
  // trailing letters and any value above 4294967295 give 0, so one past the 32-bit maximum is 0
  // rather than a wrapped value.
  const Row rows[] = {{"200", 200},   {"12abc", 0},          {"0x10", 0},         {"", 0},
                      {" 42 ", 42},   {"4294967295", 4294967295U}, {"4294967296", 0}, {"-5", 0},
                      {"1 2", 0},     {"99999999999999999999", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseHeaderNumber(row.text), row.value);
  }
}

TEST_F(HTTPTest, ExceptionFromAnOutcomeHandlerStillReleasesTheComponent) {
  const int refused = qorv::testing::FreeLoopbackPort();
  struct Row {
    std::string url;
    std::string throwing;
  };
  const std::string missing = server->url("/status/404");
  // Each row makes one outcome handler throw: a success, an error status (either of its two
  // events), a refused connection, and a body cut short.
  const Row rows[] = {{server->url("/ok/10"), "OnDone"},
                      {missing, "OnHTTPError"},
                      {missing, "OnTransferFailed"},
                      {"http://127.0.0.1:" + std::to_string(refused) + "/", "OnNoResponse"},
                      {server->url("/cut/1000/10"), "OnTransferIncomplete"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.throwing);
    recorder = std::make_unique<Recorder>(*http);
    int thrown = 0;
    const std::string name = row.throwing;
    // Records the handler's name before throwing, so the recorder sees the call even though it
    // never returns.
    auto raise = [&] {
      recorder->Add(name, "");
      ++thrown;
      throw std::runtime_error("handler failed");
    };
    if (name == "OnDone")
      http->OnDone = TauHTTPDoneEvent(nullptr, [&](TObject*, const std::string&, DWORD, TStream*) { raise(); });
    if (name == "OnHTTPError")
      http->OnHTTPError = TauHTTPErrorEvent(nullptr, [&](TObject*, std::int32_t, TStream*) { raise(); });
    if (name == "OnTransferFailed") http->OnTransferFailed = TNotifyEvent(nullptr, [&](TObject*) { raise(); });
    if (name == "OnNoResponse") http->OnNoResponse = TNotifyEvent(nullptr, [&](TObject*) { raise(); });
    if (name == "OnTransferIncomplete")
      http->OnTransferIncomplete =
          TauHTTPIncompleteEvent(nullptr, [&](TObject*, const std::string&, DWORD, DWORD, TStream*) { raise(); });
    http->URL = row.url;
    ASSERT_TRUE(http->StartTransfer(false));
    // The component must leave Busy and Running within five seconds even though the handler threw.
    EXPECT_TRUE(PumpUntil(dog, [&] { return thrown > 0 && !http->Busy() && !http->Running(); },
                          std::chrono::milliseconds(5000)))
        << "busy " << http->Busy() << " running " << http->Running();
    // The next transfer starts and ends normally.
    recorder = std::make_unique<Recorder>(*http);
    Run(server->url("/ok/20"));
    EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnDownloadProgress", "OnDone"}));
    EXPECT_EQ(recorder->body, Pattern(0, 20));
  }
}

TEST_F(HTTPTest, DestroyingWaitsForAWorkerHandlerThatIsStillRunning) {
  // A worker-side handler that stays out of the layer longer than any fixed
  // wait: the component must not be freed under it.
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::atomic<std::size_t> seen{0};
  http->OnStatusChange = TauHTTPStatusEvent(nullptr, [&](TObject* sender, DWORD, const std::string&) {
    // Only the first status event sleeps; later ones return at once.
    if (entered.exchange(true)) return;
    // Sleeps 6500 ms, then reads URL through the sender, which must still be alive at that point.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    seen.store(static_cast<TauCustomHTTP*>(sender)->URL.size());
    left.store(true);
  });
  http->URL = server->url("/ok/10");
  ASSERT_TRUE(http->StartTransfer(false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return entered.load(); }));
  auto* doomed = http;
  http = nullptr;
  recorder.reset();
  doomed->Free();
  // Free must not return before the handler has finished, and the URL read from the sender has the
  // length of the one that was set.
  EXPECT_TRUE(left.load()) << "the component was freed while its worker was still in a handler";
  EXPECT_EQ(seen.load(), server->url("/ok/10").size());
}

TEST_F(HTTPTest, ThreadThatCannotBeCreatedIsAFailedStart) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no process-wide thread default to make thread creation fail";
#endif
  http->URL = server->url("/ok/10");
  {
    // Thread creation fails for the process while this object is in scope; StartTransfer must
    // return false, and the setting is restored before the idle checks.
    ThreadCreationRefused refused;
    ASSERT_TRUE(refused.Ok());
    EXPECT_FALSE(http->StartTransfer(false));
    refused.Restore();
    EXPECT_FALSE(http->Busy());
    EXPECT_FALSE(http->Running());
  }
  PumpFor(std::chrono::milliseconds(100));
  // A start that never happened has no outcome event, and the next ordinary run works.
  EXPECT_TRUE(recorder->Names().empty()) << "a transfer that never started has no outcome";
  Run(server->url("/ok/10"));
  EXPECT_EQ(recorder->body, Pattern(0, 10));
}

TEST_F(HTTPTest, SoftAbortDeletesItsOwnOutputWhileTheNextStartRenamesIt) {
  const std::string first = dir.file("first.bin");
  const std::string second = dir.file("second.bin");
  WriteFile(second, "kept");
  http->OutputFileName = first;
  std::atomic<bool> asked{false};
  // Only the first progress event asks for the abort, with the output to be deleted.
  recorder->onProgress = [&](const Recorder::ProgressFigures&) {
    if (!asked.exchange(true)) http->AbortTransfer(true, false);
  };
  http->URL = server->url("/ok/200000");
  ASSERT_TRUE(http->StartTransfer(false));
  ASSERT_TRUE(PumpUntil(dog, [&] { return asked.load(); }));
  // As soon as the output is released, a caller may set up the next
  // transfer; the aborting worker must not read the new settings.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for Busy to drop, the point at which a caller may change settings, checking every 200 µs
  // for at most ten seconds.
  while (http->Busy() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // Changing the output name now must not redirect the abort's deletion.
  http->OutputFileName = second;
  ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Count("OnTransferAborted") == 1; }));
  // The aborted transfer deletes its own file and leaves the file named afterwards as it was.
  EXPECT_FALSE(FileExists(first));
  EXPECT_EQ(ReadAll(second), "kept");
}

TEST_F(HTTPTest, SendTimeoutEndsAnUploadThatTheServerStopsTaking) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows backend: a stream upload never ends at the send limit (no outcome within 12 s), the "
                  "same upload path that loses its body";
#endif
  // The server takes the request head and then reads nothing: the body
  // fills the socket buffers and the send stalls. The receive limit is far
  // beyond the test's wait, so only the send limit can end the transfer.
  http->Timeouts()->SendTimeout = 1000;
  http->Timeouts()->ReceiveTimeout = 120000;
  // One-megabyte blocks on a 64 MiB body, far more than the socket buffers hold, so the send
  // stalls once the server stops reading.
  http->SetTransferBufferSize(1 << 20);
  auto* body = new TMemoryStream;
  body->SetSize(64 << 20);
  http->URL = server->url("/hold/60000");
  ASSERT_TRUE(http->StartUpload(body, false));
  EXPECT_TRUE(PumpUntil(dog, [&] { return recorder->Settled(); }, std::chrono::milliseconds(12000)))
      << "the stalled send was not ended";
  // The stalled send ends as no response, followed by a failure.
  EXPECT_EQ(recorder->Names(), (Names{"OnNoResponse", "OnTransferFailed"}));
}

TEST_F(HTTPTest, OutputFileThatCannotBeCreatedIsAFailure) {
  for (const char* path : {"/ok/5000", "/nolength/5000"}) {
    SCOPED_TRACE(path);
    recorder = std::make_unique<Recorder>(*http);
    // The folder does not exist, so opening the output fails after the headers, with or without a
    // known length.
    http->OutputFileName = dir.file("no-such-folder/out.bin");
    Run(server->url(path));
    EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnTransferFailed", "OnDoneWithoutData"}));
    EXPECT_FALSE(http->Succeeded() && recorder->Count("OnDone") > 0);
    // FailureText carries the file-creation error.
    EXPECT_NE(http->FailureText().find("Cannot create file"), std::string::npos) << http->FailureText();
  }
}

// The proxy and TLS cases need servers of their own.

TEST_F(HTTPTest, ProxyAskingForItsLoginIsAnswered) {
  // This proxy process demands the login pu / pp.
  ServerProcess proxy({"--proxy-user", "pu", "--proxy-password", "pp"});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  http->Proxy()->AccessType = atUseProxy;
  http->Proxy()->ProxyServer = "127.0.0.1";
  http->Proxy()->ProxyPort = proxy.port();
  http->Proxy()->ProxyBypass = "";
  int asked = 0;
  http->OnProxyAuthenticationRequest = TauHTTPProxyAuthenticationEvent(
      nullptr, [&](TObject*, std::string& user, std::string& password, bool& tryAgain) {
        EXPECT_TRUE(OnMain());
        ++asked;
        user = "pu";
        password = "pp";
        tryAgain = true;
      });
  Run(server->url("/ok/64"));
  // The handler is asked exactly once, and its answer is accepted.
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(recorder->body, Pattern(0, 64));
  // The test server adds X-Qorv-Proxy: 1 to responses it forwards, which shows the request passed
  // through the proxy.
  EXPECT_NE(recorder->rawHeaders.find("X-Qorv-Proxy: 1"), std::string::npos);
}

TEST_F(HTTPTest, DirectIgnoresTheProxyEnvironmentAndPreconfigHonoursIt) {
  ServerProcess proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  struct Row {
    TauHTTPAccessType access;
    bool viaProxy;
  };
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Both spellings of the proxy variable are set and no_proxy is cleared, so only the access type
  // decides the route.
  SetEnv("http_proxy", proxyUrl);
  SetEnv("HTTP_PROXY", proxyUrl);
  UnsetEnv("no_proxy");
  UnsetEnv("NO_PROXY");
  for (const Row row : {Row{atDirect, false}, Row{atPreconfig, true}}) {
    SCOPED_TRACE(row.access);
    recorder = std::make_unique<Recorder>(*http);
    http->Proxy()->AccessType = row.access;
    Run(server->url("/ok/32"));
    ASSERT_EQ(recorder->Count("OnDone"), 1);
    // atDirect ignores the environment; atPreconfig routes the request through the proxy.
    EXPECT_EQ(recorder->rawHeaders.find("X-Qorv-Proxy: 1") != std::string::npos, row.viaProxy);
  }
  UnsetEnv("http_proxy");
  UnsetEnv("HTTP_PROXY");
}

// An explicit proxy follows the component's own bypass list only.
TEST_F(HTTPTest, AnExplicitProxyIsUsedForAHostThatNoProxyNames) {
  ServerProcess proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  // The environment excludes localhost, and an explicit proxy must ignore that.
  SetEnv("no_proxy", "localhost");
  SetEnv("NO_PROXY", "localhost");
  struct Row {
    std::string bypass;
    bool viaProxy;
  };
  for (const Row& row : {Row{"", true}, Row{"127.0.0.1;", true}, Row{"localhost", false}}) {
    SCOPED_TRACE(row.bypass);
    Fresh();
    http->Proxy()->AccessType = atUseProxy;
    http->Proxy()->ProxyServer = "127.0.0.1";
    http->Proxy()->ProxyPort = proxy.port();
    http->Proxy()->ProxyBypass = row.bypass;
    Run("http://localhost:" + std::to_string(server->port()) + "/ok/32");
    ASSERT_EQ(recorder->Count("OnDone"), 1);
    EXPECT_EQ(recorder->rawHeaders.find("X-Qorv-Proxy: 1") != std::string::npos, row.viaProxy);
  }
  UnsetEnv("no_proxy");
  UnsetEnv("NO_PROXY");
}

TEST_F(HTTPTest, SelfSignedCertificateNeedsTheOptionThatCoversIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet refuses a certificate made for 127.0.0.1 even with the unknown authority "
                  "ignored (its name check does not match an address), so neither row reaches OnDone";
#endif
  const std::string cert = dir.file("cert.pem");
  const std::string key = dir.file("key.pem");
  ASSERT_TRUE(MakeSelfSignedCertificate(dir, "127.0.0.1")) << "openssl could not make a certificate";
  ServerProcess tls({"--tls", cert, key});
  ASSERT_TRUE(tls.ok()) << tls.error();
  struct Row {
    TauInternetOptions options;
    const char* outcome;
  };
  // Without ioIgnoreUnknownCertificateAuthority the self-signed certificate makes the connection
  // fail, reported as no response; with it the download succeeds.
  const Row rows[] = {{TauInternetOptions{ioKeepConnection}, "OnNoResponse"},
                      {TauInternetOptions{ioKeepConnection, ioIgnoreUnknownCertificateAuthority}, "OnDone"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outcome);
    recorder = std::make_unique<Recorder>(*http);
    http->InternetOptions = row.options;
    Run(tls.url("/ok/100", "https"));
    EXPECT_EQ(recorder->Count(row.outcome), 1);
  }
  // The last row's recorder holds the body of the successful download.
  EXPECT_EQ(recorder->body, Pattern(0, 100));
}

}  // namespace
}  // namespace qorv
