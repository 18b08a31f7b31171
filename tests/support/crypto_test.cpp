// The layer's cryptography against published test vectors, and its file
// digest and key file against the in-memory forms.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/system/Errors.h"
#include "tests/servers/ServerProcess.h"

namespace {

using namespace qorv::platform;
using qorv::testing::ReadAll;

// Decodes hex into a byte string half the text's length, so "72" gives one byte. The first signing
// vector's message is empty, so this pointer-and-size form of FromHex must accept an empty text
// when asked for zero bytes, unlike the fixed-array form checked in HexBothWays.
std::string Bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  EXPECT_TRUE(FromHex(hex, bytes.data(), bytes.size())) << hex;
  return std::string(bytes.begin(), bytes.end());
}

// Decodes into a fixed array of N bytes. On a bad text the failure is recorded and the zero-filled
// array is still returned, so the test goes on with zeros instead of leftover bytes.
template <std::size_t N>
std::array<std::uint8_t, N> Array(const std::string& hex) {
  std::array<std::uint8_t, N> out{};
  EXPECT_TRUE(FromHex(hex, out)) << hex;
  return out;
}

// The rows cover an empty input, a message within one block, and a 56-byte message whose padding
// spills into a second 64-byte block. The last row is a million bytes that runs through many
// blocks.
TEST(Crypto, Sha256OfKnownTexts) {
  struct Row {
    std::string message;
    std::string digest;
  };
  const std::vector<Row> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The message is named by its size only, since the last one is a million characters long.
  for (const Row& row : rows)
    EXPECT_EQ(ToHex(Sha256(row.message)), row.digest) << "message of " << row.message.size() << " bytes";
}

TEST(Crypto, FileDigestIsTheDigestOfItsBytes) {
  qorv::testing::TempDir dir;
  // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
  std::mt19937 random(11);
  // Around the read block of one MiB, where a reader would slip.
  const std::vector<std::size_t> sizes = {0, 1, 4095, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (3u << 20) + 7};
  // For (1u << 20) + 1 = 1048577 bytes, a reader with a 1 MiB block takes one full block and then
  // a final block one byte long.
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    // Only the low byte of each 32-bit draw survives the cast.
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string name = "f" + std::to_string(size);
    ASSERT_TRUE(dir.write(name, bytes));
    Sha256Digest digest{};
    // Starting at -1 shows that the size check below sees a value the call wrote; for size 0 it
    // proves that zero was written, not left.
    std::int64_t got = -1;
    ASSERT_TRUE(Sha256OfFile(dir.file(name), digest, got)) << size;
    EXPECT_EQ(got, static_cast<std::int64_t>(size));
    EXPECT_EQ(ToHex(digest), ToHex(Sha256(bytes))) << size;
  }
  Sha256Digest digest{};
  std::int64_t got = -1;
  // A missing file makes the call fail with ERROR_FILE_NOT_FOUND as the last error, and the size
  // keeps its -1 start.
  EXPECT_FALSE(Sha256OfFile(dir.file("missing"), digest, got));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(got, -1);
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  // All four fields are hex text. The message may be empty, which Bytes turns into an empty
  // string.
  std::string secret, publicKey, message, signature;
};
// Each signature is written as two adjacent literals, which the compiler joins into the 128 digits
// Array<64> needs.
const std::vector<Vector> kVectors = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
     "5141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

// Each vector is checked three ways: the published signature verifies, the public key derives from
// the secret, and signing reproduces the signature exactly. The last check works because Ed25519
// signing is deterministic.
TEST(Crypto, Ed25519PublishedVectors) {
  for (const Vector& v : kVectors) {
    // Names the failing vector by its public key.
    SCOPED_TRACE(v.publicKey);
    const auto secret = Array<32>(v.secret);
    const auto pub = Array<32>(v.publicKey);
    const auto signature = Array<64>(v.signature);
    const std::string message = Bytes(v.message);
    EXPECT_TRUE(Ed25519Verify(pub, message, signature));
    Ed25519PublicKey derived{};
    ASSERT_TRUE(Ed25519PublicOf(secret, derived));
    EXPECT_EQ(ToHex(derived), v.publicKey);
    Ed25519Signature made{};
    ASSERT_TRUE(Ed25519Sign(secret, message, made));
    EXPECT_EQ(ToHex(made), v.signature);
  }
}

TEST(Crypto, TamperedMessagesKeysAndSignaturesFail) {
  Ed25519PrivateKey secret{}, otherSecret{};
  Ed25519PublicKey pub{}, otherPub{};
  ASSERT_TRUE(Ed25519Generate(secret, pub));
  ASSERT_TRUE(Ed25519Generate(otherSecret, otherPub));
  // Two fresh key pairs must differ, so generation is not returning a fixed key.
  EXPECT_NE(ToHex(pub), ToHex(otherPub));
  Ed25519PublicKey derived{};
  ASSERT_TRUE(Ed25519PublicOf(secret, derived));
  // The public key derived from the secret must equal the one generated with it.
  EXPECT_EQ(ToHex(derived), ToHex(pub));

  const std::string message = "#version=1.0.0.7\r\n#url1=http://example.test/Qorv.exe\r\n";
  Ed25519Signature signature{};
  ASSERT_TRUE(Ed25519Sign(secret, message, signature));
  EXPECT_TRUE(Ed25519Verify(pub, message, signature));
  EXPECT_FALSE(Ed25519Verify(otherPub, message, signature));
  // Flips the lowest bit of the first, middle and last byte of the message; each flip alone must
  // break verification.
  for (std::size_t at : {std::size_t{0}, message.size() / 2, message.size() - 1}) {
    std::string changed = message;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(Ed25519Verify(pub, changed, signature)) << "byte " << at;
  }
  // A byte added at the end, or removed from the front, must fail as well.
  EXPECT_FALSE(Ed25519Verify(pub, message + "\n", signature));
  EXPECT_FALSE(Ed25519Verify(pub, message.substr(1), signature));
  // Ed25519 signatures are two 32-byte halves. The top bit of the first and last byte of each half
  // is flipped in turn.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    Ed25519Signature changed = signature;
    changed[at] ^= 0x80;
    EXPECT_FALSE(Ed25519Verify(pub, message, changed)) << "signature byte " << at;
  }
}

TEST(Crypto, HexBothWays) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x9f, 0xa0, 0xff};
  // Output is lower-case with two digits per byte, and the leading zero is kept.
  EXPECT_EQ(ToHex(bytes), "009fa0ff");
  struct Row {
    std::string text;
    bool ok;
  };
  // Any letter case is read. An odd length, one digit too many, a non-hex digit, a space or an
  // empty text is refused.
  const std::vector<Row> rows = {
      {"009fa0ff", true}, {"009FA0FF", true}, {"009fA0Ff", true}, {"009fa0f", false},
      {"009fa0fff", false}, {"009fa0fg", false}, {"009fa0 f", false}, {"", false},
  };
  for (const Row& row : rows) {
    // The output is prefilled so that a refused text can be seen to leave it untouched.
    std::array<std::uint8_t, 4> out = {1, 2, 3, 4};
    EXPECT_EQ(FromHex(row.text, out), row.ok) << row.text;
    const std::array<std::uint8_t, 4> expected = row.ok ? bytes : std::array<std::uint8_t, 4>{1, 2, 3, 4};
    EXPECT_EQ(out, expected) << row.text;
  }
}

TEST(Crypto, PrivateKeyFileIsTheOwnersAndNeverReplaced) {
  qorv::testing::TempDir dir;
  Ed25519PrivateKey secret{}, read{};
  Ed25519PublicKey pub{};
  ASSERT_TRUE(Ed25519Generate(secret, pub));
  const std::string name = dir.file("channel.key");
  // Creates the key file at a name that does not exist yet.
  ASSERT_TRUE(CreatePrivateKeyFile(name, secret));
#ifndef _WIN32
  // On Windows the file takes its folder's access rules: the key belongs in
  // the user's own profile.
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // The file holds the heading, the key's 64 hex digits and one newline.
  EXPECT_EQ(ReadAll(name), std::string(kPrivateKeyHeading) + ToHex(secret) + "\n");
  ASSERT_TRUE(ReadPrivateKeyFile(name, read));
  EXPECT_EQ(read, secret);

  Ed25519PrivateKey other{};
  ASSERT_TRUE(Ed25519Generate(other, pub));
  // A second create at the same name fails with ERROR_FILE_EXISTS, and the file still holds the
  // first key.
  EXPECT_FALSE(CreatePrivateKeyFile(name, other));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadAll(name), std::string(kPrivateKeyHeading) + ToHex(secret) + "\n");

  struct Row {
    std::string content;
    bool ok;
  };
  // The reader takes bare hex, hex ended by CR LF, and any # lines before the key. It refuses text
  // after the key, a key on a # line, more than one trailing line break, 62 digits, a non-hex
  // digit and an empty file.
  const std::vector<Row> rows = {
      {ToHex(other), true},
      {ToHex(other) + "\r\n", true},
      {std::string(kPrivateKeyHeading) + ToHex(other) + "\n", true},
      {"# one\n# two\n" + ToHex(other), true},
      {ToHex(other) + "\n# after\n", false},
      {"#" + ToHex(other), false},
      {ToHex(other) + "\n\n", false},
      {ToHex(other).substr(2), false},
      {"x" + ToHex(other).substr(1), false},
      {"", false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string file = "k" + std::to_string(i);
    ASSERT_TRUE(dir.write(file, rows[i].content));
    Ed25519PrivateKey got{};
    EXPECT_EQ(ReadPrivateKeyFile(dir.file(file), got), rows[i].ok) << "row " << i;
    // The key is compared only when reading is expected to succeed.
    if (rows[i].ok) {
      EXPECT_EQ(got, other) << "row " << i;
    }
  }
}

}  // namespace
