#include "support/auRollout.h"

#include <array>
#include <string>

#include "platform/crypto/Crypto.h"
#include "platform/system/Files.h"

// The installation's number beside the program: apart from the rest of the
// rollout, which reads text only and builds without the file system.
namespace qorv {

namespace {

using namespace platform;

// Far longer than any file this module writes; a larger one is no number.
constexpr DWORD kMaxIDFile = 64;

std::string ReadIDFile(const std::string& Path) {
  const HANDLE file = CreateFile(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(kMaxIDFile, '\0');
  DWORD read = 0;
  if (!ReadFile(file, text.data(), kMaxIDFile, &read, nullptr)) read = 0;
  CloseHandle(file);
  text.resize(read);
  return text;
}

bool ParseFileText(const std::string& Text, std::uint64_t& ID) {
  std::string_view digits(Text);
  if (digits.ends_with("\r\n")) digits.remove_suffix(2);
  else if (digits.ends_with('\n')) digits.remove_suffix(1);
  return ParseInstallationID(digits, ID);
}

// A new file only: never whatever (or wherever a link) lies at the name, so
// that of two launchers drawing at once, one number wins and both use it.
bool WriteNewIDFile(const std::string& Path, std::uint64_t ID) {
  const HANDLE file = CreateFile(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string text = std::to_string(ID) + "\n";
  DWORD written = 0;
  const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                     written == text.size();
  CloseHandle(file);
  if (!whole) DeleteFile(Path.c_str());
  return whole;
}

}  // namespace

bool InstallationID(const std::string& ProgramFile, TIDMaking Making, std::uint64_t& ID) {
  const std::string path = ProgramFile + kInstallationIDSuffix;
  if (ParseFileText(ReadIDFile(path), ID)) return true;
  if (Making == TIDMaking::ReadOnly) return false;
  std::array<std::uint8_t, 8> bytes{};
  if (!RandomBytes(bytes.data(), bytes.size())) return false;
  std::uint64_t drawn = 0;
  for (std::uint8_t b : bytes) drawn = drawn << 8 | b;
  // A damaged file goes; a number another launcher wrote meanwhile stays.
  if (FileExists(path)) {
    if (ParseFileText(ReadIDFile(path), ID)) return true;
    DeleteFile(path.c_str());
  }
  if (WriteNewIDFile(path, drawn)) {
    ID = drawn;
    return true;
  }
  return ParseFileText(ReadIDFile(path), ID);
}

}  // namespace qorv
