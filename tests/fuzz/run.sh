#!/bin/sh
# Builds the information file fuzz target with clang's libFuzzer, ASan and
# UBSan, and runs it for a bounded time on the corpus kept here; a crash, a
# sanitizer report or a broken rule fails. The grown corpus stays in a
# scratch folder unless --merge is given, which folds what adds coverage
# into tests/fuzz/corpus (to be committed).
# Usage: tests/fuzz/run.sh [--merge] [BUILD_DIR [SECONDS]]
set -eu
merge=0
if [ "${1:-}" = "--merge" ]; then merge=1; shift; fi
build=${1:-build/fuzz}
seconds=${2:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus="$root/tests/fuzz/corpus"
cxx=${QORV_FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing (clang)" >&2; exit 1; }

mkdir -p "$build"
exe="$build/channel_fuzz"
sources="tests/fuzz/channel_fuzz.cpp support/auChannel.cpp support/auRollout.cpp platform/crypto/Crypto.cpp platform/crypto/linux/Crypto.cpp
  platform/core/DateTime.cpp platform/core/SysUtils.cpp platform/core/linux/SystemData.cpp platform/system/Time.cpp
  platform/system/linux/Time.cpp platform/system/Errors.cpp platform/system/linux/LastError.cpp"
stale=1
if [ -x "$exe" ]; then
  stale=0
  for f in $sources support/auChannel.h support/auRollout.h platform/crypto/Crypto.h tests/support/ChannelReading.h tests/fuzz/run.sh; do
    [ "$root/$f" -nt "$exe" ] && stale=1
  done
fi
if [ $stale -eq 1 ]; then
  echo "fuzz: building $exe"
  (cd "$root" && "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -Wall -Wextra -Werror -I. $sources -lcrypto -o "$exe.new")
  mv "$exe.new" "$exe"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qorv-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$scratch/grown" "$scratch/artifacts"
# New inputs go to the first folder; the kept corpus is only read.
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$exe" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" "$scratch/grown" "$corpus" >"$scratch/log" 2>&1 || status=$?
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$scratch/log" || true
if [ $status -ne 0 ]; then
  tail -n 60 "$scratch/log" >&2
  for a in "$scratch"/artifacts/*; do
    [ -f "$a" ] || continue
    mkdir -p "$build/crashes" && cp "$a" "$build/crashes/"
    echo "fuzz: input kept in $build/crashes/$(basename "$a")" >&2
  done
  echo "fuzz: the target failed (status $status)" >&2
  exit 1
fi
if [ $merge -eq 1 ]; then
  "$exe" -merge=1 -max_len=4096 "$corpus" "$scratch/grown" >"$scratch/merge.log" 2>&1 ||
    { tail -n 20 "$scratch/merge.log" >&2; exit 1; }
fi
echo "fuzz: no failure in ${seconds} s; corpus $(ls "$corpus" | wc -l) files"
