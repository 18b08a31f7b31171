// A small program that the Windows process tests start:
//   windows_helper write <file> <words...>  writes "word|word|...|\n" to file
//   windows_helper where <file> <words...>  the same, after the working folder
//   windows_helper sleep <seconds>          runs that long, then ends
// The file is written aside and renamed, so a reader never sees half of it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "sleep") {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000U);
    return 0;
  }
  std::string text;
  if (mode == "where") {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof folder, folder);
    text = std::string(folder) + "\n";
  } else if (mode != "write") {
    return 2;
  }
  for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "|";
  text += "\n";
  const std::string target = argv[2];
  const std::string aside = target + ".tmp";
  FILE* out = std::fopen(aside.c_str(), "wb");
  if (out == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return MoveFileExA(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
