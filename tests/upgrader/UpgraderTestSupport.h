// What the upgrade tests share: reading a file whole, and the places a test
// gives the upgrade component for its duration (the running program's file,
// which decides the program's folder, and the applier's path).
//
// Main thread only, as the component itself. Test code: it may use the
// standard library's file system directly.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ui/Forms.h"
#include "upgrader/auAutoUpgrader.h"

namespace qorv::upgradertest {

inline std::string ReadAll(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// While it lives, the program runs from Program and writes its applier to
// Applier; the process's own values come back when it goes.
class ProgramPlace {
public:
  ProgramPlace() : savedExe_(platform::Application->ExeName()), savedApplier_(UpgraderPath) {}
  ~ProgramPlace() {
    platform::Application->SetExeName(savedExe_);
    UpgraderPath = savedApplier_;
  }
  ProgramPlace(const ProgramPlace&) = delete;
  ProgramPlace& operator=(const ProgramPlace&) = delete;

  void Set(const std::string& Program, const std::string& Applier) {
    platform::Application->SetExeName(Program);
    UpgraderPath = Applier;
  }

private:
  std::string savedExe_;
  std::string savedApplier_;
};

}  // namespace qorv::upgradertest
