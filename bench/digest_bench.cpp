// The digest a launcher computes of every downloaded file before it keeps
// it: Sha256OfFile over one file, timed. Prints "SIZE SECONDS SHA256" for
// the script to set against sha256sum on the same file.
// Usage: qorv_digest_bench FILE
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/crypto/Crypto.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qorv_digest_bench FILE\n");
    return 2;
  }
  qorv::platform::Sha256Digest digest{};
  std::int64_t size = 0;
  const auto began = std::chrono::steady_clock::now();
  if (!qorv::platform::Sha256OfFile(argv[1], digest, size)) {
    std::fprintf(stderr, "qorv_digest_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lld %.6f %s\n", static_cast<long long>(size), seconds, qorv::platform::ToHex(digest).c_str());
  return 0;
}
