// Runs one of the command-line tools as a real process for a black-box
// test: its standard output as lines, its exit code and, when asked, its
// standard error. Test code only; the command goes through the shell.
//
// In a Windows test under Wine (win32/Processes.cpp) the command is split
// as the shell would split it: a program ending in .exe is started through
// CreateProcess with a pipe for its output (a leading "timeout N" bounds
// its run the same way), any other command goes to the Linux shell, its
// file names turned into Linux paths where they are Windows ones.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qorv::testing {

struct ToolResult {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Command is run as it stands, with standard error going to ErrorsTo (a
// file the caller owns, read back into errors) or nowhere.
#ifdef _WIN32
ToolResult RunTool(const std::string& command, const std::string& errorsTo = "");
#else
inline ToolResult RunTool(const std::string& command, const std::string& errorsTo = "") {
  ToolResult result;
  const std::string line = command + " 2>" + (errorsTo.empty() ? std::string("/dev/null") : errorsTo);
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::string text;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      result.lines.push_back(text);
      text.clear();
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!errorsTo.empty()) {
    std::ifstream in(errorsTo);
    std::stringstream all;
    all << in.rdbuf();
    result.errors = all.str();
  }
  return result;
}
#endif

}  // namespace qorv::testing
