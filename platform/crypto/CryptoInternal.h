// Helpers the crypto area's backends share; not for callers of the area.
#pragma once

#include <string_view>

#include "platform/crypto/Crypto.h"

namespace qorv::platform {

// The seed of a private key file's text: any "#" lines, then 64
// hexadecimal digits, with or without a closing line break (LF or CRLF).
// False (Private untouched) for anything else.
bool PrivateKeyFromText(std::string_view Text, Ed25519PrivateKey& Private);

}  // namespace qorv::platform
