// Patches: made against the earlier file, built back byte for byte, and a
// damaged or foreign patch never builds anything; the signed channel
// carries their entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/system/Files.h"
#include "support/auChannel.h"
#include "support/auPatch.h"
#include "tests/servers/ServerProcess.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
namespace fs = std::filesystem;
using qorv::testing::ReadAll;
using qorv::testing::TempDir;

// Bytes that compress poorly on their own, as a program's do.
std::string Noise(std::size_t Size, std::uint32_t Seed) {
  // A linear congruential generator. Each byte takes the state's top eight bits, because the low
  // bits of such a generator repeat after short periods. One seed always gives the same bytes, so
  // a test can rebuild what it wrote.
  std::string bytes(Size, '\0');
  for (char& c : bytes) {
    Seed = Seed * 1664525U + 1013904223U;
    c = static_cast<char>(Seed >> 24);
  }
  return bytes;
}

void Write(const std::string& Path, const std::string& Bytes) {
  // Binary mode writes the bytes without newline translation, and truncation leaves no tail of a
  // longer earlier content.
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

class PatchFiles : public ::testing::Test {
protected:
  // The edits leave newBytes at 600000 + 3000 - 2000 = 601000 bytes. The erase and the last
  // replace use offsets after the insertion has shifted the later bytes.
  void SetUp() override {
    oldBytes = Noise(600000, 1);
    // The next version: a few changed places, an insertion, a cut.
    newBytes = oldBytes;
    newBytes.replace(1000, 50, Noise(50, 2));
    newBytes.insert(200000, Noise(3000, 3));
    newBytes.erase(400000, 2000);
    newBytes.replace(550000, 10, "0123456789");
    Write(oldFile, oldBytes);
    Write(newFile, newBytes);
    std::string why;
    ASSERT_TRUE(MakePatch(oldFile, newFile, patchFile, why)) << why;
  }
  // dir is declared before the paths, so it is built first and their initializers can use
  // dir.path().
  TempDir dir;
  const std::string oldFile = dir.path() + "/old", newFile = dir.path() + "/new", patchFile = dir.path() + "/patch",
                    output = dir.path() + "/built";
  std::string oldBytes, newBytes;
};

TEST_F(PatchFiles, APatchBuildsTheNewFileByteForByte) {
  const std::string patch = ReadAll(patchFile);
  // With 601000 new bytes, the patch must stay under 30050 bytes.
  EXPECT_LT(patch.size(), newBytes.size() / 20) << "a patch carries the changes, not the file";
  // Fills the output beforehand, so the build has to replace an existing file.
  Write(output, "whatever lay there");
  ASSERT_TRUE(BuildFromPatch(oldFile, patchFile, output, static_cast<std::int64_t>(newBytes.size())));
  EXPECT_EQ(ReadAll(output), newBytes);
  // Where the file system keeps no temporary attribute (Wine on a Linux file
  // system), nothing marks the file, and the check says so.
  const std::string probe = dir.path() + "/probe";
  Write(probe, "");
  // Sets the temporary attribute on a probe file and reads it back to learn whether this file
  // system keeps it.
  const bool keepsTemporary = SetFileAttributes(probe.c_str(), FILE_ATTRIBUTE_TEMPORARY) &&
                              GetFileAttributes(probe.c_str()) == FILE_ATTRIBUTE_TEMPORARY;
  if (!keepsTemporary) GTEST_SKIP() << "this file system keeps no temporary attribute";
  EXPECT_EQ(GetFileAttributes(output.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY)
      << "unchecked, it is an unfinished download to the applier";
}

// Every way a patch can be wrong ends without an output file.
TEST_F(PatchFiles, ADamagedOrForeignPatchBuildsNothing) {
  const std::string patch = ReadAll(patchFile);
  std::string flipped = patch;
  // Flips one bit of the middle byte with an XOR of 0x40.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string two = patch + patch;
  const auto size = static_cast<std::int64_t>(newBytes.size());
  struct Row {
    const char* name;
    std::string patch;
    std::string base;
    std::int64_t size;
  };
  const std::vector<Row> rows = {
      {"one byte short of the signed size", patch, oldBytes, size - 1},
      {"one byte beyond the signed size", patch, oldBytes, size + 1},
      {"cut short", patch.substr(0, patch.size() - 7), oldBytes, size},
      {"one byte changed", flipped, oldBytes, size},
      {"another earlier file", patch, Noise(600000, 9), size},
      {"a second frame after the first", two, oldBytes, size},
      {"no zstd frame", Noise(5000, 4), oldBytes, size},
      {"empty", "", oldBytes, size},
      {"a negative size", patch, oldBytes, -1},
  };
  // Each row rewrites the patch, the earlier file and a leftover output. The expected absence of
  // output thus shows that a failed build removes an existing file, not just that it creates none.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Write(patchFile, r.patch);
    Write(oldFile, r.base);
    Write(output, "left over");
    EXPECT_FALSE(BuildFromPatch(oldFile, patchFile, output, r.size));
    EXPECT_FALSE(fs::exists(output));
  }
}

// A frame that declares (or makes) far more than the signed size stops at
// the bound instead of filling the disk.
TEST_F(PatchFiles, TheSignedSizeBoundsTheOutput) {
  const std::string big = dir.path() + "/big";
  // 50 MiB of one byte makes a patch under 100000 bytes. The build must still stop at the 1 MiB
  // signed size and leave no output.
  Write(big, std::string(50 << 20, 'z'));
  std::string why;
  ASSERT_TRUE(MakePatch(oldFile, big, patchFile, why)) << why;
  EXPECT_LT(ReadAll(patchFile).size(), 100000U);
  EXPECT_FALSE(BuildFromPatch(oldFile, patchFile, output, 1 << 20));
  EXPECT_FALSE(fs::exists(output));
}

// PatchFor hashes the file in place and returns the patch whose From matches, pointing into
// file.Patches. A changed or missing file gives null.
TEST_F(PatchFiles, PatchForPicksThePatchFromTheFileInPlace) {
  TChannelFile file;
  TChannelPatch other, mine;
  other.From = Sha256("something else");
  std::int64_t size = 0;
  ASSERT_TRUE(Sha256OfFile(oldFile, mine.From, size));
  mine.URL = "http://h/mine";
  file.Patches = {other, mine};
  const TChannelPatch* taken = PatchFor(file, oldFile);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->URL, "http://h/mine");
  EXPECT_EQ(PatchFor(file, newFile), nullptr);
  EXPECT_EQ(PatchFor(file, dir.path() + "/missing"), nullptr);
}

TEST(PatchEntries, TheSignedChannelCarriesThemAndRefusesMalformedOnes) {
  Ed25519PrivateKey key{};
  Ed25519PublicKey publicKey{};
  ASSERT_TRUE(Ed25519Generate(key, publicKey));
  TChannelRelease release;
  release.Version = "1.0.0.7";
  TChannelFile file;
  file.URL = "http://h/Qorv.exe";
  file.Size = 1000;
  for (int k = 0; k < 3; ++k) {
    TChannelPatch patch;
    patch.From = Sha256("earlier " + std::to_string(k));
    patch.Size = 10 + k;
    patch.Digest = Sha256("patch " + std::to_string(k));
    patch.URL = "http://h/Qorv.exe." + std::to_string(k) + ".patch";
    file.Patches.push_back(patch);
  }
  release.Files = {file};
  release.Expires = UniversalNow() + 30;
  const std::string text = WriteChannel(release, key);
  ASSERT_FALSE(text.empty());
  // The writer emits the first patch of file 1 as "#patch1=FROM SIZE ..." and its third as
  // "#patch1.3=".
  EXPECT_NE(text.find("#patch1=" + ToHex(file.Patches[0].From) + " 10 "), std::string::npos) << text;
  EXPECT_NE(text.find("#patch1.3="), std::string::npos) << text;
  const TChannelVerdict verdict = VerifyChannel(text, publicKey, UniversalNow());
  ASSERT_TRUE(verdict.Trusted) << verdict.Reason;
  ASSERT_EQ(verdict.Files.size(), 1U);
  ASSERT_EQ(verdict.Files[0].Patches.size(), 3U);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(verdict.Files[0].Patches[k].From, file.Patches[k].From);
    EXPECT_EQ(verdict.Files[0].Patches[k].Size, 10 + k);
    EXPECT_EQ(verdict.Files[0].Patches[k].URL, file.Patches[k].URL);
  }

  // The body is cut at the first patch entry, so each malformed entry below is the only patch
  // entry. It is re-signed, so the refusal comes from parsing and not from the signature.
  const std::string body = text.substr(0, text.find("#patch1="));
  const auto sign = [&](const std::string& b) {
    Ed25519Signature signature{};
    EXPECT_TRUE(Ed25519Sign(key, b, signature));
    return b + "#signature=" + ToHex(signature) + "\r\n";
  };
  const std::string from = ToHex(file.Patches[0].From), digest = ToHex(file.Patches[0].Digest);
  // The rows are a From two hex digits short, a size that is no number, a missing URL, and a From
  // alone.
  for (const std::string& entry : {"#patch1=" + from.substr(2) + " 10 " + digest + " http://h/p\r\n",
                                   "#patch1=" + from + " ten " + digest + " http://h/p\r\n",
                                   "#patch1=" + from + " 10 " + digest + "\r\n",
                                   "#patch1=" + from + "\r\n"}) {
    SCOPED_TRACE(entry);
    const TChannelVerdict refused = VerifyChannel(sign(body + entry), publicKey, UniversalNow());
    EXPECT_FALSE(refused.Trusted);
    EXPECT_NE(refused.Reason.find("patch entry 1 is malformed"), std::string::npos) << refused.Reason;
  }
}

}  // namespace
