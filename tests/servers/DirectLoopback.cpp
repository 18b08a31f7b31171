// Linked into every test binary: the servers the tests talk to listen on
// loopback, and a proxy named by the user's environment (which the library
// honours for the preconfigured access type) would stand between them and
// the test. The variables go before main, while no thread can read them;
// a test of the proxy handling sets its own.
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace {

[[maybe_unused]] const bool kProxyEnvironmentCleared = [] {
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"})
#ifdef _WIN32
    _putenv((std::string(name) + "=").c_str());
#else
    unsetenv(name);
#endif
  return true;
}();

}  // namespace
