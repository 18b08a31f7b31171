// Command-line words, shared by both platforms: the splitting rules of
// CommandLine.h are those of the system the layer stands in for, so Windows
// reads back what the quoting here writes.
#include <string>
#include <vector>

#include "platform/system/Process.h"

namespace qorv::platform {

std::vector<std::string> SplitCommandLineWords(std::string_view commandLine) {
  const std::string line(commandLine);
  std::vector<char> storage(line.size() + 1);
  std::vector<char*> words(line.size() / 2 + 2);
  const int count = qorv_split_command_line(line.c_str(), storage.data(), storage.size(), words.data(),
                                            static_cast<int>(words.size()));
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.emplace_back(words[static_cast<std::size_t>(i)]);
  return result;
}

std::vector<std::string> SplitParameterWords(std::string_view parameters) {
  std::string line;
  line.reserve(parameters.size() + 2);
  line.push_back('x');
  line.push_back(' ');
  line.append(parameters.data(), parameters.size());
  std::vector<std::string> words = SplitCommandLineWords(line);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string QuoteCommandLineWord(std::string_view word, QuoteMode mode) {
  if (mode == QuoteMode::WhenNeeded && !word.empty() && word.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(word);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace qorv::platform
