/*
 * Makes and applies zstd patches. MakePatch reads both files whole, compresses the new bytes with
 * the old bytes referenced as a prefix, and writes the resulting single frame. BuildFromPatch
 * streams that frame back through a decompressor given the same prefix, writing into a freshly
 * created output and counting every byte against the expected size. PatchFor picks a file's patch
 * by hashing the local file and matching the digest each patch starts from. The File wrapper
 * closes its handle when it leaves scope, so every early return releases it.
 */
#include "support/auPatch.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/system/Files.h"

namespace qorv {

namespace {

using namespace platform;

// A middle level: the release tool makes each patch once, and the higher
// levels gain little on programs while taking minutes.
constexpr int kPatchLevel = 19;
// The read block of ReadWhole: 1,048,576 bytes per ReadFile call.
constexpr std::size_t kBlock = 1 << 20;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Sole owner of a CreateFile handle; a failed CreateFile gives INVALID_HANDLE_VALUE, so ok() is
// false and the destructor closes nothing, and copying is deleted so the handle is closed once.
class File {
public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

private:
  HANDLE h_;
};

// A whole file of at most kMaxPatchedFileSize bytes.
bool ReadWhole(const std::string& Path, std::string& Bytes) {
  File file(CreateFile(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.ok()) return false;
  Bytes.clear();
  std::vector<char> block(kBlock);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) return false;
    if (read == 0) return true;
    // The limit is checked before appending, so a file over kMaxPatchedFileSize returns false
    // without being held whole in memory; Bytes may then hold a partial read, which callers
    // ignore.
    if (static_cast<std::int64_t>(Bytes.size() + read) > kMaxPatchedFileSize) return false;
    Bytes.append(block.data(), read);
  }
}

bool WriteAll(HANDLE File, const void* Data, std::size_t Size) {
  DWORD written = 0;
  // A short write counts as a failure, as does a failed call.
  return WriteFile(File, Data, static_cast<DWORD>(Size), &written, nullptr) && written == Size;
}

// The window log that covers Size bytes: from the library's least, 2^10,
// up to 2^31, which covers kMaxPatchedFileSize.
int WindowLogFor(std::size_t Size) {
  // Grows the log until 2^log reaches Size; for example, Size 1,000,001 stops at 20 (2^20 =
  // 1,048,576), and any Size up to 1024 stays at 10.
  int log = 10;
  while (log < 31 && (std::size_t{1} << log) < Size) ++log;
  return log;
}

}  // namespace

bool MakePatch(const std::string& OldFile, const std::string& NewFile, const std::string& PatchFile,
               std::string& Why) {
  std::string oldBytes, newBytes;
  if (!ReadWhole(OldFile, oldBytes)) {
    Why = "cannot read " + OldFile + " (or it is larger than a patch takes)";
    return false;
  }
  if (!ReadWhole(NewFile, newBytes)) {
    Why = "cannot read " + NewFile + " (or it is larger than a patch takes)";
    return false;
  }
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  // The plus one makes the window strictly larger than the larger file: two files of 1,048,576
  // bytes give 1,048,577 and log 21. BuildFromPatch computes the same log from the same sizes, so
  // its window limit admits this frame.
  const int windowLog = WindowLogFor(std::max(oldBytes.size(), newBytes.size()) + 1);
  // The checksum flag makes the decompressor verify the content, and the prefix applies to this
  // one frame; oldBytes must live until ZSTD_compress2 returns, which it does as a local.
  if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kPatchLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), oldBytes.data(), oldBytes.size()))) {
    Why = "the compressor cannot be set up";
    return false;
  }
  // ZSTD_compressBound is the worst-case output, so one ZSTD_compress2 call always has room; only
  // the first size bytes are written out.
  std::string patch(ZSTD_compressBound(newBytes.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(cctx.get(), patch.data(), patch.size(), newBytes.data(), newBytes.size());
  if (ZSTD_isError(size)) {
    Why = std::string("the compressor failed: ") + ZSTD_getErrorName(size);
    return false;
  }
  // Removing first and then creating with CREATE_NEW replaces an old patch, and the create fails
  // if the name is still taken.
  DeleteFile(PatchFile.c_str());
  File out(CreateFile(PatchFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.ok() || !WriteAll(out.get(), patch.data(), size)) {
    Why = "cannot write " + PatchFile;
    return false;
  }
  return true;
}

bool BuildFromPatch(const std::string& OldFile, const std::string& PatchFile, const std::string& Output,
                    std::int64_t Size) {
  // Removed before any check, so every false return, early ones included, leaves nothing at
  // Output's name.
  DeleteFile(Output.c_str());
  if (Size < 0 || Size > kMaxPatchedFileSize) return false;
  std::string oldBytes;
  if (!ReadWhole(OldFile, oldBytes)) return false;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  // The window the patch may ask for: enough for the files in question,
  // never the frame's own word.
  const int windowLog = WindowLogFor(std::max<std::size_t>(oldBytes.size(), static_cast<std::size_t>(Size)) + 1);
  // The window limit bounds decoder memory: a frame that asks for a larger window than these sizes
  // need is an error.
  if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, windowLog)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), oldBytes.data(), oldBytes.size())))
    return false;
  File patch(CreateFile(PatchFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!patch.ok()) return false;
  bool built = false;
  {
    // Opened in an inner scope so its handle is closed before DeleteFile runs on a failed build.
    File out(CreateFile(Output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!out.ok()) return false;
    std::vector<char> in(ZSTD_DStreamInSize()), outBlock(ZSTD_DStreamOutSize());
    std::int64_t made = 0;
    std::size_t last = 1;  // nonzero: the frame is not complete yet
    bool failed = false;
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(patch.get(), in.data(), static_cast<DWORD>(in.size()), &read, nullptr)) {
        failed = true;
        break;
      }
      // End of the patch file; the frame may still hold buffered output, which the loop after this
      // one drains.
      if (read == 0) break;
      ZSTD_inBuffer input{in.data(), read, 0};
      while (input.pos < input.size && !failed) {
        ZSTD_outBuffer output{outBlock.data(), outBlock.size(), 0};
        last = ZSTD_decompressStream(dctx.get(), &output, &input);
        // A frame that ends before the patch does leaves bytes behind: a
        // second frame would decompress without the prefix, so it fails.
        if (ZSTD_isError(last) || (last == 0 && input.pos < input.size)) failed = true;
        made += static_cast<std::int64_t>(output.pos);
        // The Size check comes first, so a block that overshoots Size is counted but never
        // written.
        if (made > Size || (output.pos != 0 && !WriteAll(out.get(), outBlock.data(), output.pos))) failed = true;
      }
      if (failed) break;
    }
    // The frame's end may still hold output once the input is used up.
    while (!failed && last != 0) {
      ZSTD_inBuffer input{nullptr, 0, 0};
      ZSTD_outBuffer output{outBlock.data(), outBlock.size(), 0};
      last = ZSTD_decompressStream(dctx.get(), &output, &input);
      // No output while the frame is unfinished means it needs input that will not come, a
      // truncated patch; failing also ends this loop.
      if (ZSTD_isError(last) || output.pos == 0) {
        failed = true;
        break;
      }
      made += static_cast<std::int64_t>(output.pos);
      if (made > Size || !WriteAll(out.get(), outBlock.data(), output.pos)) failed = true;
    }
    // Needs a finished frame and exactly Size bytes; for example, Size 100 and a frame that yields
    // 99 bytes fails and the output is removed.
    built = !failed && last == 0 && made == Size;
  }
  if (!built) DeleteFile(Output.c_str());
  return built;
}

// Hashes LocalFile and returns the first patch whose From matches; the pointer is into
// File.Patches and stays valid only while that vector is unchanged.
const TChannelPatch* PatchFor(const TChannelFile& File, const std::string& LocalFile) {
  if (File.Patches.empty()) return nullptr;
  Sha256Digest digest{};
  std::int64_t size = 0;
  if (!Sha256OfFile(LocalFile, digest, size)) return nullptr;
  for (const TChannelPatch& patch : File.Patches)
    if (patch.From == digest) return &patch;
  return nullptr;
}

}  // namespace qorv
