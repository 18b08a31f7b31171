// The layer's cryptography: SHA-256 digests and Ed25519 signatures, for
// the upgrade's signed channel. A thin pass-through to the system's
// cryptographic library (OpenSSL's libcrypto here); nothing is hand-made.
//
// Threads: every routine is reentrant and may run on any thread.
// Failures: each routine reports through its result (false); none throws.
// The file routines also set the calling thread's last error (Errors.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// Starts the system's cryptographic library, once per process, so that its
// state stays until the process ends. Its exit-time cleanup would run while
// detached worker threads may still be on their way out, and free their
// per-thread state (error queues, made by TLS transfers too) twice, or
// report it lost. The first call into the library decides, so every routine
// here calls this first, and so does the internet area before its HTTP
// library starts TLS.
void StartCryptoLibrary();

using Sha256Digest = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519PrivateKey = std::array<std::uint8_t, 32>;  // the seed
using Ed25519Signature = std::array<std::uint8_t, 64>;

Sha256Digest Sha256(std::string_view Bytes);
// The digest and size of a whole file, read in large blocks; false when it
// cannot be opened or read.
bool Sha256OfFile(const std::string& FileName, Sha256Digest& Digest, std::int64_t& Size);
// Count bytes from the system's cryptographically strong random source;
// false when it cannot give them (Bytes is then left undefined).
bool RandomBytes(std::uint8_t* Bytes, std::size_t Count);

bool Ed25519Verify(const Ed25519PublicKey& Key, std::string_view Message, const Ed25519Signature& Signature);
bool Ed25519Generate(Ed25519PrivateKey& Private, Ed25519PublicKey& Public);
bool Ed25519PublicOf(const Ed25519PrivateKey& Private, Ed25519PublicKey& Public);
bool Ed25519Sign(const Ed25519PrivateKey& Private, std::string_view Message, Ed25519Signature& Signature);

// A private key file holds kPrivateKeyHeading, then the seed as 64
// hexadecimal digits and a line break, and only its owner may read it. The
// heading lets a build, which takes public keys from files of the same
// digits, tell the private half and refuse it. Creating one never replaces
// an existing file (ERROR_FILE_EXISTS) nor follows a link at the name, and
// the file has the owner-only mode from the start, so the seed is never
// readable by others, even for a moment. Reading accepts the digits with or
// without the line break, after any number of lines beginning with "#"
// (files written before the heading existed have none).
inline constexpr std::string_view kPrivateKeyHeading =
    "# Qorv update channel PRIVATE KEY: keep it secret; builds take the public key, never this file\n";
bool CreatePrivateKeyFile(const std::string& FileName, const Ed25519PrivateKey& Private);
bool ReadPrivateKeyFile(const std::string& FileName, Ed25519PrivateKey& Private);

// Lower-case hexadecimal, and back: false (Bytes untouched) unless Text is
// exactly twice Bytes' length of hexadecimal digits of either case.
std::string ToHex(const std::uint8_t* Bytes, std::size_t Count);
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& Bytes) {
  return ToHex(Bytes.data(), N);
}
bool FromHex(std::string_view Text, std::uint8_t* Bytes, std::size_t Count);
template <std::size_t N>
bool FromHex(std::string_view Text, std::array<std::uint8_t, N>& Bytes) {
  return FromHex(Text, Bytes.data(), N);
}

}  // namespace qorv::platform
