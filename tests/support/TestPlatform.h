// What tests need of the machine that differs between Linux and Windows:
// environment variables and private temporary folders. Test code only; any
// thread of a test may call it, one test at a time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace qorv::testing {

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  // An empty value removes the variable from the C runtime's environment.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// A new folder of the caller's own under the temporary folder, named
// Prefix and random letters; empty when none could be made.
inline std::string MakeTempFolder(const std::string& prefix) {
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(random() % 100000000U));
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path.generic_string();
  }
  return {};
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

}  // namespace qorv::testing
