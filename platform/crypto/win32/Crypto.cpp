// The crypto area on Windows: SHA-256 and random bytes from the system's
// CNG (bcrypt.dll), Ed25519 from libsodium, built for the target from
// Debian's source package (scripts/build-win-deps.sh). Files are read and
// written through the system's own calls.
#include "platform/crypto/Crypto.h"

#include <memory>
#include <mutex>

#include "platform/crypto/CryptoInternal.h"
#include "platform/system/Errors.h"

#include <windows.h>
#include <bcrypt.h>
#include <sodium.h>

namespace qorv::platform {

namespace {

// windows.h's INVALID_HANDLE_VALUE would name the layer's HANDLE here.
const ::HANDLE kNoFile = reinterpret_cast<::HANDLE>(static_cast<LONG_PTR>(-1));

// Large enough that the digest, not the read calls, sets the pace.
constexpr DWORD kFileBlock = 1 << 20;

class FileHandle {
public:
  explicit FileHandle(::HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != kNoFile; }
  ::HANDLE get() const { return handle_; }
  // Closes now, so that a failing close is reported.
  bool close() {
    ::HANDLE h = handle_;
    handle_ = kNoFile;
    return ::CloseHandle(h) != 0;
  }

private:
  ::HANDLE handle_;
};

// One SHA-256 run over CNG's provider, which is opened once per process
// and shared: its handle may be used from any thread.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

class Sha256Run {
public:
  Sha256Run() {
    BCRYPT_ALG_HANDLE provider = Sha256Provider();
    if (provider == nullptr || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0)))
      hash_ = nullptr;
  }
  ~Sha256Run() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
  }
  Sha256Run(const Sha256Run&) = delete;
  Sha256Run& operator=(const Sha256Run&) = delete;
  bool ok() const { return hash_ != nullptr; }
  bool Add(const void* bytes, std::size_t count) {
    // CNG takes a 32-bit count; larger inputs go in pieces.
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
      const ULONG piece = count > 0x40000000U ? 0x40000000U : static_cast<ULONG>(count);
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, const_cast<PUCHAR>(p), piece, 0))) return false;
      p += piece;
      count -= piece;
    }
    return true;
  }
  bool Finish(Sha256Digest& digest) {
    return BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0));
  }

private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool Sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

void StartCryptoLibrary() {
  // CNG needs no start; libsodium's picks its implementations once.
  static std::once_flag once;
  std::call_once(once, [] { (void)Sodium(); });
}

Sha256Digest Sha256(std::string_view Bytes) {
  Sha256Digest digest{};
  Sha256Run run;
  if (!run.ok() || !run.Add(Bytes.data(), Bytes.size()) || !run.Finish(digest)) digest.fill(0);
  return digest;
}

bool RandomBytes(std::uint8_t* Bytes, std::size_t Count) {
  if (Count > 0xFFFFFFFFU) return false;
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, Bytes, static_cast<ULONG>(Count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Sha256OfFile(const std::string& FileName, Sha256Digest& Digest, std::int64_t& Size) {
  FileHandle file(::CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    SetLastError(::GetLastError());
    return false;
  }
  Sha256Run run;
  if (!run.ok()) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlock]);
  std::int64_t total = 0;
  for (;;) {
    ::DWORD got = 0;
    if (!::ReadFile(file.get(), block.get(), kFileBlock, &got, nullptr)) {
      SetLastError(::GetLastError());
      return false;
    }
    if (got == 0) break;
    if (!run.Add(block.get(), got)) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    total += got;
  }
  Sha256Digest digest{};
  if (!run.Finish(digest)) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  Digest = digest;
  Size = total;
  return true;
}

bool Ed25519Verify(const Ed25519PublicKey& Key, std::string_view Message, const Ed25519Signature& Signature) {
  if (!Sodium()) return false;
  return crypto_sign_verify_detached(Signature.data(), reinterpret_cast<const unsigned char*>(Message.data()),
                                     Message.size(), Key.data()) == 0;
}

bool Ed25519Generate(Ed25519PrivateKey& Private, Ed25519PublicKey& Public) {
  if (!Sodium()) return false;
  Ed25519PrivateKey seed{};
  if (!RandomBytes(seed.data(), seed.size())) return false;
  const bool ok = Ed25519PublicOf(seed, Public);
  if (ok) Private = seed;
  sodium_memzero(seed.data(), seed.size());
  return ok;
}

bool Ed25519PublicOf(const Ed25519PrivateKey& Private, Ed25519PublicKey& Public) {
  if (!Sodium()) return false;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  Ed25519PublicKey pub{};
  const bool ok = crypto_sign_seed_keypair(pub.data(), secret, Private.data()) == 0;
  sodium_memzero(secret, sizeof secret);
  if (ok) Public = pub;
  return ok;
}

bool Ed25519Sign(const Ed25519PrivateKey& Private, std::string_view Message, Ed25519Signature& Signature) {
  if (!Sodium()) return false;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  Ed25519PublicKey pub{};
  Ed25519Signature signature{};
  unsigned long long length = 0;
  const bool ok = crypto_sign_seed_keypair(pub.data(), secret, Private.data()) == 0 &&
                  crypto_sign_detached(signature.data(), &length,
                                       reinterpret_cast<const unsigned char*>(Message.data()), Message.size(),
                                       secret) == 0 &&
                  length == signature.size();
  sodium_memzero(secret, sizeof secret);
  if (ok) Signature = signature;
  return ok;
}

bool CreatePrivateKeyFile(const std::string& FileName, const Ed25519PrivateKey& Private) {
  // CREATE_NEW never replaces a file and, like the Linux backend's
  // O_EXCL|O_NOFOLLOW, fails at an existing link. The file takes the
  // folder's inherited access rules: the key belongs in the user's own
  // profile, which only that user (and administrators) may read.
  FileHandle file(::CreateFileA(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
    return false;
  }
  std::string text = std::string(kPrivateKeyHeading) + ToHex(Private) + "\n";
  ::DWORD put = 0;
  bool ok = ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
            put == text.size() && ::FlushFileBuffers(file.get());
  if (!ok) SetLastError(::GetLastError() != 0 ? ::GetLastError() : ERROR_DISK_FULL);
  sodium_memzero(text.data(), text.size());
  if (!file.close() && ok) {
    SetLastError(::GetLastError());
    ok = false;
  }
  // Half a key is worse than none: the next keygen would refuse the name.
  if (!ok) ::DeleteFileA(FileName.c_str());
  return ok;
}

bool ReadPrivateKeyFile(const std::string& FileName, Ed25519PrivateKey& Private) {
  FileHandle file(::CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    SetLastError(::GetLastError());
    return false;
  }
  // Room for a few comment lines and the digits, and one byte more, to
  // tell a longer file.
  char text[1024 + 64 + 2 + 1];
  ::DWORD have = 0;
  while (have < sizeof text) {
    ::DWORD got = 0;
    if (!::ReadFile(file.get(), text + have, static_cast<DWORD>(sizeof text) - have, &got, nullptr)) {
      SetLastError(::GetLastError());
      sodium_memzero(text, sizeof text);
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  const bool ok = PrivateKeyFromText(std::string_view(text, have), Private);
  sodium_memzero(text, sizeof text);
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  return ok;
}

}  // namespace qorv::platform
