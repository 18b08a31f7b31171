/*
 * Prints each distinct mark once to stderr with its monotonic time, only when QORV_MARKS was set
 * at the first call; a mutex guards the set of seen marks.
 */
#include "platform/core/Marks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace qorv::platform {

void Mark(const char* What) {
  static const bool enabled = std::getenv("QORV_MARKS") != nullptr;
  if (!enabled) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  static std::mutex lock;
  static std::set<std::string> seen;
  std::lock_guard guard(lock);
  if (!seen.insert(What).second) return;
  std::fprintf(stderr, "qorv-mark %s %lld.%06ld\n", What, static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
  std::fflush(stderr);
}

}  // namespace qorv::platform
