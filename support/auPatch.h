// auPatch: a file of a release made from an earlier file and a patch.
//
// A patch is one zstd frame compressed with the earlier file as its
// prefix (zstd's patch-from mode: long-distance matching, a window that
// covers the whole file). The release tool makes them; a launcher whose
// current file has the digest a patch starts from downloads the patch
// instead of the whole file and builds the pending file from the two. The
// patch is untrusted input to the decompressor: the output is bounded by
// the signed size of the file it makes (one byte more fails), whatever the
// frame declares, and the caller checks the result's size and digest as
// for a whole download.
//
// Threads: every routine is reentrant. Failures: results (false, a reason
// text), never throws; a failed build leaves no output file.
#pragma once

#include <cstdint>
#include <string>

#include "support/auChannel.h"

namespace qorv {

// The largest earlier file or new file a patch is made from or builds:
// larger files go whole.
inline constexpr std::int64_t kMaxPatchedFileSize = std::int64_t{1} << 30;

// Writes the patch that makes NewFile from OldFile to PatchFile (replacing
// it). False, with Why, when a file cannot be read or written or is larger
// than kMaxPatchedFileSize.
bool MakePatch(const std::string& OldFile, const std::string& NewFile, const std::string& PatchFile,
               std::string& Why);

// Builds Output (a new file: whatever lies at its name is removed first,
// and it has the attributes of an unfinished download, archive and
// temporary, which the applier never moves) from OldFile and PatchFile; it
// must come to exactly Size bytes. False
// when the patch is damaged, is not one for OldFile's bytes, or would make
// more or fewer bytes; Output is then removed.
bool BuildFromPatch(const std::string& OldFile, const std::string& PatchFile, const std::string& Output,
                    std::int64_t Size);

// The patch of File that starts from LocalFile's bytes, or nullptr (no
// such patch, or LocalFile cannot be read).
const TChannelPatch* PatchFor(const TChannelFile& File, const std::string& LocalFile);

}  // namespace qorv
