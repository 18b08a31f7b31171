// qorv-fetch: a diagnostic tool that drives TauCustomHTTP for one URL and
// prints one line per event, the event's name first, then its arguments.
//
//   qorv-fetch [-o FILE] [--start N] [-u USER] [-p PASSWORD]
//              [--proxy HOST:PORT] [--proxy-user USER] [--proxy-password PASSWORD]
//              [--block-size N] [--post DATA] [--timeout SECONDS] URL
//
// It runs the layer's message loop on its main thread and needs no display.
// Standard output keeps one line per event, for scripts; dates there are
// ISO 8601 local time ("-" when absent). Standard error carries the words for
// people: one line with the reason of a failed transfer, and a note when a
// login is sent or asked for. Without an output file the body of a success
// goes to standard error too.
//
// The exit code is 0 only when the outcome is OnDone, 1 for any other
// outcome, 2 for a wrong command line. A login given with -u/-p is for the
// URL's own server (its scheme, host and port) only: it is sent only after
// that server asked for one (a 401), answers one such question, and never
// goes to another host, not even across a redirect; a second request for a
// login is left unanswered, so that a wrong password ends the run. A proxy's
// 407 is answered only by --proxy-user/--proxy-password, never by -u/-p.
// --proxy sends every request through that proxy, localhost included: it
// empties the bypass list, and the environment's no_proxy does not apply.
// --timeout (default 30) is the longest the server may stay silent while
// connecting, sending or answering.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/core/DateTime.h"
#include "platform/messages/Messages.h"
#include "tools/common/EventLines.h"
#include "tools/common/Reasons.h"
#include "transfer/auHTTP.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
using qorv::tools::Line;
using qorv::tools::Quote;

// A reason for people, on standard error.
void Explain(const std::string& text) {
  std::lock_guard lock(qorv::tools::OutputLock());
  std::cout.flush();
  std::cerr << "qorv-fetch: " << qorv::tools::InSystemWords(text) << std::endl;
}

// ISO 8601 text of a local date and time; "-" for none.
std::string IsoText(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  if (value == 0 || !DecodeDate(value, year, month, day)) return "-";
  DecodeTime(value, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

void PrintUsage(std::ostream& out) {
  out << "usage: qorv-fetch [-o FILE] [--start N] [-u USER] [-p PASSWORD] [--proxy HOST:PORT]\n"
      << "                  [--proxy-user USER] [--proxy-password PASSWORD]\n"
      << "                  [--block-size N] [--post DATA] [--timeout SECONDS] URL\n"
      << "  -u, -p      a login for URL's own server, sent only when that server asks (401)\n"
      << "  --proxy     every request through HOST:PORT, localhost included: the bypass\n"
      << "              list is emptied and the environment's no_proxy does not apply\n"
      << "  --proxy-user, --proxy-password  the proxy's login, answering its 407\n";
}

int Usage(const char* message) {
  std::cerr << "qorv-fetch: " << message << "\n";
  PrintUsage(std::cerr);
  return 2;
}

// --help: the usage on standard output, and success.
int Help() {
  PrintUsage(std::cout);
  std::cout << "\nFetches URL with the launcher's HTTP component and prints one line per event on\n"
               "standard output; reasons go to standard error. Exit status: 0 when the transfer\n"
               "ends in OnDone, 1 for any other outcome, 2 for a wrong command line.\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}

bool ParseNumber(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n > 0xFFFFFFFFULL) return false;
  value = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, output, user, password, proxy, proxyUser, proxyPassword, post;
  std::uint32_t start = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t timeoutSeconds = 30;
  bool havePost = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") return Help();
    if (arg == "-o") {
      if (!value(output)) return Usage("-o needs a file name");
    } else if (arg == "--start") {
      if (!value(text) || !ParseNumber(text, start)) return Usage("--start needs a byte position");
    } else if (arg == "-u") {
      if (!value(user)) return Usage("-u needs a user name");
    } else if (arg == "-p") {
      if (!value(password)) return Usage("-p needs a password");
    } else if (arg == "--proxy-user") {
      if (!value(proxyUser)) return Usage("--proxy-user needs a user name");
    } else if (arg == "--proxy-password") {
      if (!value(proxyPassword)) return Usage("--proxy-password needs a password");
    } else if (arg == "--proxy") {
      if (!value(proxy) || proxy.find(':') == std::string::npos) return Usage("--proxy needs HOST:PORT");
    } else if (arg == "--block-size") {
      if (!value(text) || !ParseNumber(text, blockSize) || blockSize < kMinBufferSize)
        return Usage("--block-size needs a number of at least 255");
    } else if (arg == "--timeout") {
      if (!value(text) || !ParseNumber(text, timeoutSeconds) || timeoutSeconds == 0 || timeoutSeconds > 86400)
        return Usage("--timeout needs a number of seconds from 1 to 86400");
    } else if (arg == "--post") {
      if (!value(post)) return Usage("--post needs data");
      havePost = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (url.empty()) {
      url = arg;
    } else {
      return Usage("only one URL");
    }
  }
  if (url.empty()) return Usage("no URL");

  InitMessageLoop();
  auto* http = new TauCustomHTTP(nullptr);
  http->URL = url;
  http->OutputFileName = output;
  http->HTTPUsername = user;
  http->HTTPPassword = password;
  if (havePost) http->PostData = post;
  if (blockSize != 0) http->SetTransferBufferSize(blockSize);
  http->Timeouts()->ConnectTimeout = timeoutSeconds * 1000;
  http->Timeouts()->SendTimeout = timeoutSeconds * 1000;
  http->Timeouts()->ReceiveTimeout = timeoutSeconds * 1000;
  if (!proxy.empty()) {
    const std::size_t colon = proxy.rfind(':');
    std::uint32_t port = 0;
    if (!ParseNumber(proxy.substr(colon + 1), port) || port == 0 || port > 65535)
      return Usage("--proxy needs HOST:PORT");
    http->Proxy()->AccessType = atUseProxy;
    http->Proxy()->ProxyServer = proxy.substr(0, colon);
    http->Proxy()->ProxyPort = static_cast<std::int32_t>(port);
    // Every host through the proxy: no bypass list, and the environment's
    // no_proxy is not read for an explicit proxy.
    http->Proxy()->ProxyBypass.clear();
  }

  bool finished = false;
  bool done = false;
  auto outcome = [&](bool success) {
    finished = true;
    done = success;
  };
  int loginRounds = 0;
  int proxyRounds = 0;

  http->OnStatusChange = TauHTTPStatusEvent(nullptr, [](TObject*, DWORD code, const std::string& text) {
    Line("OnStatusChange", std::to_string(code) + " " + Quote(text));
  });
  http->OnRedirect = TauHTTPRedirectEvent(nullptr, [](TObject*, const std::string& to) { Line("OnRedirect", Quote(to)); });
  http->OnHeadersReceived = TauHTTPHeadersEvent(
      nullptr, [](TObject*, std::int32_t status, const std::string&, const std::string& type, const std::string&,
                  const std::string&, DWORD length, const std::string& location, TDateTime, TDateTime modified,
                  TDateTime, const std::string& etag, bool&) {
        std::ostringstream s;
        s << status << ' ' << Quote(type) << ' ' << length << ' ' << Quote(location) << ' ' << IsoText(modified)
          << ' ' << Quote(etag);
        Line("OnHeadersReceived", s.str());
      });
  http->OnDownloadProgress = TauHTTPProgressEvent(
      nullptr, [](TObject*, const std::string&, DWORD total, DWORD read, DWORD elapsed, std::int32_t left,
                  std::uint8_t percent, float rate, TStream*) {
        std::ostringstream s;
        s << total << ' ' << read << ' ' << elapsed << ' ' << left << ' ' << static_cast<int>(percent) << ' ' << rate;
        Line("OnDownloadProgress", s.str());
      });
  http->OnAuthenticationRequest =
      TauHTTPPasswordRequestEvent(nullptr, [&](TObject*, const std::string& realm, bool& tryAgain) {
        // The component asks only for a 401 of the URL's own server.
        tryAgain = !user.empty() && ++loginRounds == 1;
        Line("OnAuthenticationRequest", Quote(realm) + (tryAgain ? " answered" : " unanswered"));
        if (tryAgain)
          Explain("the server asks for a login for " + Quote(realm) + "; sending the one of -u/-p");
        else if (user.empty())
          Explain("the server asks for a login for " + Quote(realm) + "; give one with -u and -p");
        else
          Explain("the server refused the login of -u/-p for " + Quote(realm));
      });
  http->OnProxyAuthenticationRequest = TauHTTPProxyAuthenticationEvent(
      nullptr, [&](TObject*, std::string& askedUser, std::string& askedPassword, bool& tryAgain) {
        // The server's login (-u/-p) never answers the proxy.
        askedUser = proxyUser;
        askedPassword = proxyPassword;
        tryAgain = !proxyUser.empty() && ++proxyRounds == 1;
        Line("OnProxyAuthenticationRequest", tryAgain ? "answered" : "unanswered");
        Explain(tryAgain ? "the proxy asks for a login; sending the one of --proxy-user/--proxy-password"
                         : proxyUser.empty() ? "the proxy asks for a login; give one with --proxy-user and --proxy-password"
                                             : "the proxy refused the login of --proxy-user/--proxy-password");
      });
  http->OnDone = TauHTTPDoneEvent(nullptr, [&](TObject*, const std::string& type, DWORD size, TStream* data) {
    Line("OnDone", Quote(type) + " " + std::to_string(size));
    if (data != nullptr && output.empty()) {
      // The body goes to stderr, so that stdout keeps one line per event.
      std::string body(static_cast<std::size_t>(data->Size()), '\0');
      if (!body.empty()) data->Read(body.data(), static_cast<std::int32_t>(body.size()));
      std::cerr << body;
    }
    outcome(true);
  });
  // The component's reason when it has one, else what the outcome says.
  auto reason = [&](const std::string& fallback) {
    const std::string& known = http->FailureText();
    return known.empty() ? fallback : known;
  };
  http->OnTransferIncomplete =
      TauHTTPIncompleteEvent(nullptr, [&](TObject*, const std::string& type, DWORD total, DWORD read, TStream*) {
        Line("OnTransferIncomplete", Quote(type) + " " + std::to_string(total) + " " + std::to_string(read));
        std::string text = "the body ended after " + std::to_string(read) + " of " + std::to_string(total) + " bytes";
        if (!http->FailureText().empty()) text += ": " + http->FailureText();
        Explain(text);
        outcome(false);
      });
  http->OnNoResponse = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnNoResponse");
    std::string text = reason("no response from the server");
    if (text.find("timed out") != std::string::npos || text.find("Timeout") != std::string::npos)
      text = "no answer within " + std::to_string(timeoutSeconds) + " s (--timeout): " + text;
    Explain(text);
    outcome(false);
  });
  http->OnHTTPError = TauHTTPErrorEvent(nullptr, [&](TObject*, std::int32_t status, TStream* data) {
    Line("OnHTTPError", std::to_string(status) + " " + std::to_string(data != nullptr ? data->Size() : 0));
    Explain("the server answered with status " + std::to_string(status));
    outcome(false);
  });
  http->OnDoneWithoutData = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnDoneWithoutData");
    Explain(reason("the transfer ended without data (the output file is already complete)"));
    outcome(false);
  });
  http->OnTransferFailed = TNotifyEvent(nullptr, [](TObject*) { Line("OnTransferFailed"); });
  http->OnTransferSkipped = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnTransferSkipped");
    outcome(false);
  });
  http->OnTransferAborted = TNotifyEvent(nullptr, [&](TObject*) {
    Line("OnTransferAborted");
    outcome(false);
  });

  if (!user.empty())
    Explain("the login of -u/-p for user " + Quote(user) + " is kept for " + URLOrigin(url) +
            " and sent only when that server asks for one");
  if (!http->StartTransferRange(start, 0, false)) {
    Line("StartTransfer", "refused");
    Explain(reason("the transfer could not be started"));
    http->Free();
    return 1;
  }
  // The outcome arrives inside the finishing step; the run is over once
  // the worker has left it too.
  while (!(finished && !http->Running())) {
    MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
    ProcessMessages();
  }
  http->Free();
  return done ? 0 : 1;
}
