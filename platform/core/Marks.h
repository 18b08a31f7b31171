// Moments of a start that a benchmark measures from outside: when the
// environment variable QORV_MARKS is set, Mark prints one line
// "qorv-mark <what> <seconds>" to standard error for each What the first
// time it is reached, the seconds on the system's monotonic clock (the one
// a benchmark reads right before it starts the program). Unset, a mark
// costs one test of a flag.
//
// Threads: any; each What prints at most once per process.
// Failures: none reported; a line that cannot be written is dropped.
#pragma once

namespace qorv::platform {

void Mark(const char* What);

}  // namespace qorv::platform
