// What both backends share: hexadecimal texts and the reading of a private
// key file's text.
#include "platform/crypto/Crypto.h"
#include "platform/crypto/CryptoInternal.h"

namespace qorv::platform {

namespace {

// Value of one hex digit in either case, -1 for any other byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PrivateKeyFromText(std::string_view Text, Ed25519PrivateKey& Private) {
  // Leading lines that begin with '#' are skipped whole; a '#' line with no newline consumes the
  // rest.
  while (Text.starts_with("#")) {
    const std::size_t end = Text.find('\n');
    Text.remove_prefix(end == std::string_view::npos ? Text.size() : end + 1);
  }
  // Only one final line ending, "\n" or "\r\n", is removed before the hex text is read.
  if (Text.ends_with("\n")) Text.remove_suffix(1);
  if (Text.ends_with("\r")) Text.remove_suffix(1);
  return FromHex(Text, Private);
}

// Lower-case, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string ToHex(const std::uint8_t* Bytes, std::size_t Count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(Count * 2, '0');
  for (std::size_t i = 0; i < Count; ++i) {
    text[2 * i] = kDigits[Bytes[i] >> 4];
    text[2 * i + 1] = kDigits[Bytes[i] & 0x0F];
  }
  return text;
}

bool FromHex(std::string_view Text, std::uint8_t* Bytes, std::size_t Count) {
  // The text must have exactly two digits per byte, and all of them are checked before any byte is
  // written, so Bytes is left unchanged on failure.
  if (Text.size() != Count * 2) return false;
  for (char c : Text)
    if (HexDigit(c) < 0) return false;
  for (std::size_t i = 0; i < Count; ++i)
    Bytes[i] = static_cast<std::uint8_t>((HexDigit(Text[2 * i]) << 4) | HexDigit(Text[2 * i + 1]));
  return true;
}

}  // namespace qorv::platform
