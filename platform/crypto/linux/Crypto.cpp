/*
 * Implements the crypto area on Linux by handing every digest, random-byte and Ed25519 operation
 * to OpenSSL's libcrypto through its EVP interface, and reads and writes private key files with
 * POSIX calls. Each digest, random and Ed25519 routine calls StartCryptoLibrary before its first
 * library call; the two key-file routines do not call it. Library objects are held by unique_ptr
 * with small deleters and descriptors by Descriptor, so every early return frees them. Seeds and
 * key text are wiped with OPENSSL_cleanse once used. Outputs are written only on success, so a
 * failing call leaves the caller's variables as they were.
 */
#include "platform/crypto/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "platform/crypto/CryptoInternal.h"
#include "platform/system/Errors.h"

namespace qorv::platform {

namespace {

// Deleters for the unique_ptr aliases below, so each EVP object is freed on every return path of
// the routines that make one.
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Large enough that the digest, not the read calls, sets the pace; small
// enough to stay out of the way of the page cache.
constexpr std::size_t kFileBlock = 1 << 20;

// Owns one file descriptor. A negative value means none, so the destructor skips the close both
// after a failed open and after close() has run.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close (a full disk on some file systems)
  // is reported.
  bool close() {
    // The descriptor is marked gone before the close, so the destructor never closes it a second
    // time, even when this close fails.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  int fd_;
};

// Wraps the 32-byte seed as an OpenSSL Ed25519 key; a null PKey means the library refused it or
// ran out of memory, and both callers then return false.
PKey PrivateKey(const Ed25519PrivateKey& Private) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Private.data(), Private.size()));
}

}  // namespace

// call_once makes concurrent first callers wait until the single initialisation has finished, so
// no thread reaches the library before the no-atexit choice is made.
void StartCryptoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

Sha256Digest Sha256(std::string_view Bytes) {
  StartCryptoLibrary();
  // Zero-initialised so the returned array has a defined value; for SHA-256 the length written by
  // EVP_Digest is 32.
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

bool RandomBytes(std::uint8_t* Bytes, std::size_t Count) {
  StartCryptoLibrary();
  // The library takes an int count; no caller asks for more than a few bytes.
  if (Count > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(Bytes, static_cast<int>(Count)) == 1;
}

bool Sha256OfFile(const std::string& FileName, Sha256Digest& Digest, std::int64_t& Size) {
  StartCryptoLibrary();
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is being
  // hashed.
  Descriptor fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // One 1 MiB buffer on the heap rather than the stack, reused for every read of the file.
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlock]);
  std::int64_t total = 0;
  for (;;) {
    // A short read is not an end: only 0 ends the loop. A read broken by a signal (EINTR) is
    // retried rather than failing the whole digest.
    const ssize_t got = ::read(fd.get(), block.get(), kFileBlock);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(got)) != 1) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    // total counts the bytes actually hashed; e.g. a 3 MiB file takes three full reads and returns
    // Size 3145728.
    total += got;
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  // Digest and Size are written together only after the digest is complete.
  Digest = digest;
  Size = total;
  return true;
}

bool Ed25519Verify(const Ed25519PublicKey& Key, std::string_view Message, const Ed25519Signature& Signature) {
  StartCryptoLibrary();
  // Any 32 bytes may be refused as a public key; a null key, like a failed context allocation,
  // gives false rather than an error.
  const PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Key.data(), Key.size()));
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Ed25519 hashes the message itself, hence no digest here.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // EVP_DigestVerify returns 1 only for a valid signature; both 0 (a bad signature) and negative
  // values (errors) give false.
  return EVP_DigestVerify(ctx.get(), Signature.data(), Signature.size(),
                          reinterpret_cast<const unsigned char*>(Message.data()), Message.size()) == 1;
}

// The library draws the key itself; for Ed25519 its raw private key is the 32-byte seed. Both
// lengths are checked before either output is written.
bool Ed25519Generate(Ed25519PrivateKey& Private, Ed25519PublicKey& Public) {
  StartCryptoLibrary();
  const PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return false;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) return false;
  const PKey key(raw);
  Ed25519PrivateKey seed{};
  Ed25519PublicKey pub{};
  std::size_t seedLength = seed.size(), pubLength = pub.size();
  const bool ok = EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seedLength) == 1 &&
                  EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pubLength) == 1 &&
                  seedLength == seed.size() && pubLength == pub.size();
  if (ok) {
    Private = seed;
    Public = pub;
  }
  // The local copy of the seed is wiped whether or not extraction succeeded.
  OPENSSL_cleanse(seed.data(), seed.size());
  return ok;
}

bool Ed25519PublicOf(const Ed25519PrivateKey& Private, Ed25519PublicKey& Public) {
  StartCryptoLibrary();
  const PKey key = PrivateKey(Private);
  if (!key) return false;
  Ed25519PublicKey pub{};
  std::size_t length = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) return false;
  Public = pub;
  return true;
}

bool Ed25519Sign(const Ed25519PrivateKey& Private, std::string_view Message, Ed25519Signature& Signature) {
  StartCryptoLibrary();
  const PKey key = PrivateKey(Private);
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The signature is built in a local array and copied out only when the library wrote exactly 64
  // bytes.
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(Message.data()),
                     Message.size()) != 1 ||
      length != signature.size())
    return false;
  Signature = signature;
  return true;
}

bool CreatePrivateKeyFile(const std::string& FileName, const Ed25519PrivateKey& Private) {
  // O_EXCL fails with EEXIST on an existing name, which SetLastErrorFromErrno reports; O_NOFOLLOW
  // fails on a symbolic link at the name. 0600 is the creation mode, still subject to the umask.
  Descriptor fd(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The umask can only take bits away, but a mode set explicitly does not
  // depend on it at all.
  if (::fchmod(fd.get(), 0600) != 0) {
    SetLastErrorFromErrno(errno);
    ::unlink(FileName.c_str());
    return false;
  }
  // Heading, 64 lower-case digits from ToHex and a line feed.
  std::string text = std::string(kPrivateKeyHeading) + ToHex(Private) + "\n";
  std::size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked, so the loop goes on from done until every byte is
  // written. A zero return is reported as a full disk (ENOSPC).
  while (done < text.size()) {
    const ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      SetLastErrorFromErrno(put < 0 ? errno : ENOSPC);
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // Wiped on every path, before the fsync and close, so the hexadecimal seed does not stay in
  // freed memory.
  OPENSSL_cleanse(text.data(), text.size());
  // fsync makes the key durable before success is reported. close() is called here so that its
  // failure is seen rather than lost in the destructor.
  if (ok && (::fsync(fd.get()) != 0 || !fd.close())) {
    SetLastErrorFromErrno(errno);
    ok = false;
  }
  // Half a key is worse than none: the next keygen would refuse the name.
  if (!ok) ::unlink(FileName.c_str());
  return ok;
}

bool ReadPrivateKeyFile(const std::string& FileName, Ed25519PrivateKey& Private) {
  Descriptor fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Room for a few comment lines and the digits, and one byte more, to
  // tell a longer file.
  char text[1024 + 64 + 2 + 1];
  std::size_t have = 0;
  // Reads until end of file or until the buffer is full; short reads just continue at have, and
  // EINTR retries.
  while (have < sizeof text) {
    const ssize_t got = ::read(fd.get(), text + have, sizeof text - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastErrorFromErrno(errno);
      OPENSSL_cleanse(text, sizeof text);
      return false;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // Only the bytes actually read are parsed, and Private keeps its value when parsing fails.
  const bool ok = PrivateKeyFromText(std::string_view(text, have), Private);
  OPENSSL_cleanse(text, sizeof text);
  // A file that opened and read but held no acceptable seed reports ERROR_INVALID_DATA.
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  return ok;
}

}  // namespace qorv::platform
