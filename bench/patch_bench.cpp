// The pending file built from a patch against the whole file downloaded at
// 10 MB/s: patch_bench OLD NEW makes the patch from OLD to NEW once (its
// time printed for the release tool's sake), builds NEW from it five times
// and prints the median build, the patch's download at the same rate, and
// the bytes saved. Run by `make bench` (bench/run.sh), never by the tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "support/auPatch.h"

namespace {

constexpr double kRate = 10e6;  // bytes per second

double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: patch_bench OLD NEW SCRATCH_FOLDER\n");
    return 2;
  }
  const std::string oldFile = argv[1], newFile = argv[2], patch = std::string(argv[3]) + "/bench.patch",
                    built = std::string(argv[3]) + "/bench.built";
  std::string why;
  auto began = std::chrono::steady_clock::now();
  if (!qorv::MakePatch(oldFile, newFile, patch, why)) {
    std::fprintf(stderr, "patch_bench: %s\n", why.c_str());
    return 1;
  }
  const double making = Seconds(began);
  qorv::platform::Sha256Digest want{}, got{};
  std::int64_t size = 0, builtSize = 0;
  if (!qorv::platform::Sha256OfFile(newFile, want, size)) return 1;
  const auto patchSize = static_cast<std::int64_t>(std::filesystem::file_size(patch));
  std::vector<double> builds;
  for (int i = 0; i < 5; ++i) {
    began = std::chrono::steady_clock::now();
    if (!qorv::BuildFromPatch(oldFile, patch, built, size)) {
      std::fprintf(stderr, "patch_bench: the patch does not build the new file\n");
      return 1;
    }
    builds.push_back(Seconds(began));
    if (!qorv::platform::Sha256OfFile(built, got, builtSize) || got != want) {
      std::fprintf(stderr, "patch_bench: the built file differs\n");
      return 1;
    }
  }
  std::sort(builds.begin(), builds.end());
  const double build = builds[builds.size() / 2], whole = static_cast<double>(size) / kRate,
               viaPatch = static_cast<double>(patchSize) / kRate + build;
  std::printf("patch (%s, %lld bytes -> %lld bytes): made in %.1f s; %lld bytes, %.1f %% of the file, "
              "%lld bytes saved\n",
              std::filesystem::path(newFile).filename().c_str(), static_cast<long long>(std::filesystem::file_size(oldFile)),
              static_cast<long long>(size), making, static_cast<long long>(patchSize),
              100.0 * static_cast<double>(patchSize) / static_cast<double>(size),
              static_cast<long long>(size - patchSize));
  std::printf("pending file from the patch: build %.3f s (median of 5) + download %.3f s = %.3f s; "
              "the whole file at 10 MB/s: %.3f s (%.1f times as long)\n",
              build, static_cast<double>(patchSize) / kRate, viaPatch, whole, whole / viaPatch);
  std::filesystem::remove(patch);
  std::filesystem::remove(built);
  return 0;
}
