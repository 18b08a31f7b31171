// The Windows side of the test servers' and tools' support (ServerProcess.h,
// ToolProcess.h): child processes, temporary folders and paths, on the
// system's own calls, for test programs that run under Wine.
//
// Linux children (the servers, openssl, the shell) get one end of a
// loopback socket as stdin and stdout: Wine hands a Linux program the file
// behind a socket, not a pipe of a Windows program, and gives no process
// handle of it that can be waited for, so the end of the child's output
// stands for its end. Windows children (the project's tools) get pipes and
// are waited for as usual. Test code only; any thread, one object per test.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"

namespace qorv::testing {

namespace {

void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// A Windows command line whose arguments the child reads back as Argv:
// each in double quotes (single quotes quote nothing there), backslashes
// before a quote doubled.
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

// Two connected ends of a loopback socket, made without overlapped I/O so
// that one can serve as a child's standard handle.
bool SocketPair(SOCKET& mine, SOCKET& theirs) {
  StartSockets();
  SOCKET listener = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  mine = theirs = INVALID_SOCKET;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    mine = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (mine != INVALID_SOCKET && connect(mine, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      theirs = accept(listener, nullptr, nullptr);
  }
  closesocket(listener);
  if (theirs == INVALID_SOCKET) {
    if (mine != INVALID_SOCKET) closesocket(mine);
    mine = INVALID_SOCKET;
    return false;
  }
  return true;
}

// Starts a Linux program with the given end of a socket as stdin and
// stdout; the test's own stderr stays its stderr.
bool StartLinuxChild(const std::vector<std::string>& argv, SOCKET theirs) {
  SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdOutput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::string line = CommandLine(argv);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Waits at most Timeout for the socket to have something to read (or its
// end); false on a timeout.
bool WaitReadable(SOCKET s, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
}

// Reads the socket to its end, at most Timeout; false on a timeout.
bool ReadToEnd(SOCKET s, std::string& out, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(s, left)) return false;
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> ShellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\'') {
      inWord = true;
      for (++i; i < command.size() && command[i] != '\''; ++i) word += command[i];
    } else if (c == '"') {
      inWord = true;
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        word += command[i];
      }
    } else if (c == '\\' && i + 1 < command.size()) {
      inWord = true;
      word += command[++i];
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      inWord = true;
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool EndsWithExe(const std::string& word) {
  if (word.size() < 4) return false;
  std::string tail = word.substr(word.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

std::string ReadFileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void SplitLines(const std::string& text, ToolResult& result) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      result.lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
}

// A Windows program with a pipe for its output, bounded by Limit.
ToolResult RunWindowsProgram(const std::vector<std::string>& argv, const std::string& errorsTo,
                             std::chrono::milliseconds limit) {
  ToolResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE errors = CreateFileA(errorsTo.empty() ? "NUL" : errorsTo.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::string line = CommandLine(argv);
  const bool started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  if (!started) {
    CloseHandle(outRead);
    return result;
  }
  CloseHandle(process.hThread);
  // The output is read to its end before the wait, so that a child filling
  // the pipe cannot stand still; a child past its limit is ended, which
  // ends the output too.
  const DWORD bound = static_cast<DWORD>(limit.count());
  std::thread watchdog([process, bound] {
    if (WaitForSingleObject(process.hProcess, bound) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 124);
  });
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(outRead);
  watchdog.join();
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE) result.exitCode = static_cast<int>(code);
  CloseHandle(process.hProcess);
  SplitLines(text, result);
  if (!errorsTo.empty()) result.errors = ReadFileText(errorsTo);
  return result;
}

// A command for the Linux shell; its exit code comes back as the last line
// of its output, as the child itself cannot be waited for.
ToolResult RunShellCommand(const std::string& command, const std::string& errorsTo) {
  ToolResult result;
  static const std::string marker = "qorv-exit-code:";
  std::string errors = errorsTo.empty() ? "/dev/null" : UnixPath(errorsTo);
  std::string script = "( " + command + " ) 2>'" + errors + "' </dev/null; printf '\\n" + marker + "%d\\n' $?";
  SOCKET mine, theirs;
  if (!SocketPair(mine, theirs)) return result;
  const bool started = StartLinuxChild({"/bin/sh", "-c", script}, theirs);
  closesocket(theirs);
  std::string text;
  if (started) ReadToEnd(mine, text, std::chrono::minutes(5));
  closesocket(mine);
  const std::size_t at = text.rfind("\n" + marker);
  if (at != std::string::npos) {
    result.exitCode = std::atoi(text.c_str() + at + 1 + marker.size());
    text.resize(at);
  }
  SplitLines(text, result);
  if (!errorsTo.empty()) result.errors = ReadFileText(errorsTo);
  return result;
}

}  // namespace

std::string UnixPath(const std::string& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  static const Convert convert = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return Convert(nullptr);
    return reinterpret_cast<Convert>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  }();
  if (!convert || path.empty() || path[0] == '/') return path;
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  char* unix = convert(wide.c_str());
  if (!unix) return path;
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

bool RunLinuxProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // The shell says when the program has ended: a program may close its
  // standard handles before that.
  std::vector<std::string> command{"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1; echo qorv-ended"};
  command.insert(command.end(), argv.begin(), argv.end());
  SOCKET mine, theirs;
  if (!SocketPair(mine, theirs)) return false;
  const bool started = StartLinuxChild(command, theirs);
  closesocket(theirs);
  std::string output;
  const bool ended = started && ReadToEnd(mine, output, timeout);
  closesocket(mine);
  return ended && output.find("qorv-ended") != std::string::npos;
}

int FreeLoopbackPort() {
  StartSockets();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  closesocket(s);
  return port;
}

bool CanConnect(int port) {
  StartSockets();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return ok;
}

bool ChildProcess::start(const std::vector<std::string>& argv, bool) {
  SOCKET mine, theirs;
  if (!SocketPair(mine, theirs)) return false;
  const bool started = StartLinuxChild(argv, theirs);
  closesocket(theirs);
  if (!started) {
    closesocket(mine);
    return false;
  }
  socket_ = static_cast<std::uintptr_t>(mine);
  return true;
}

bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
  line.clear();
  const SOCKET s = static_cast<SOCKET>(socket_);
  if (s == INVALID_SOCKET) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(s, left)) return false;
    char c;
    if (recv(s, &c, 1, 0) != 1) return false;
    if (c == '\n') return true;
    if (c != '\r') line.push_back(c);
  }
}

bool ChildProcess::running() {
  const SOCKET s = static_cast<SOCKET>(socket_);
  if (s == INVALID_SOCKET) return false;
  if (!WaitReadable(s, std::chrono::milliseconds(0))) return true;
  char c;
  return recv(s, &c, 1, MSG_PEEK) > 0;
}

void ChildProcess::stop() {
  const SOCKET s = static_cast<SOCKET>(socket_);
  if (s == INVALID_SOCKET) return;
  socket_ = static_cast<std::uintptr_t>(INVALID_SOCKET);
  shutdown(s, SD_SEND);
  std::string ignored;
  ReadToEnd(s, ignored, std::chrono::seconds(3));
  closesocket(s);
}

ToolResult RunTool(const std::string& command, const std::string& errorsTo) {
  std::vector<std::string> words = ShellWords(command);
  std::chrono::milliseconds limit = std::chrono::minutes(5);
  std::size_t first = 0;
  if (words.size() > 2 && words[0] == "timeout") {
    limit = std::chrono::seconds(std::atoi(words[1].c_str()));
    first = 2;
  }
  if (first < words.size() && EndsWithExe(words[first]))
    return RunWindowsProgram(std::vector<std::string>(words.begin() + static_cast<long>(first), words.end()),
                             errorsTo, limit);
  return RunShellCommand(command, errorsTo);
}

}  // namespace qorv::testing
