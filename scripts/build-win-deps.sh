#!/usr/bin/env bash
# Builds the libraries the 32-bit Windows build links, for the target, from
# pinned Debian source packages: libsodium (Ed25519) and zstd (patches).
# apt-get source checks each package's signature and checksums. The results
# go to <prefix> (include/, lib/) and are kept there: a second run with the
# same pins does nothing.
#   scripts/build-win-deps.sh <prefix>
set -euo pipefail
prefix=$(realpath -m "${1:?usage: build-win-deps.sh <prefix>}")
host=i686-w64-mingw32
sodium_version=1.0.18-1+deb12u1
zstd_version=1.5.4+dfsg2-5
stamp="$prefix/.pins"
pins="libsodium=$sodium_version zstd=$zstd_version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$pins" ] &&
   [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/lib/libzstd.a" ]; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Source packages need a deb-src entry for the same suites as the binaries.
if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ && ! grep -qs "^deb-src" /etc/apt/sources.list; then
  echo "adding a deb-src entry for Debian's source packages"
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    $sudo tee /etc/apt/sources.list.d/qorv-deb-src.sources > /dev/null
  $sudo apt-get update -q
fi
work="$prefix/src"
rm -rf "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
apt-get source -q --download-only "libsodium=$sodium_version" "libzstd=$zstd_version" > apt-source.log 2>&1 ||
  { cat apt-source.log >&2; exit 1; }
# dpkg-source verifies the signature where the keyring is present, and the
# checksums of the .dsc always.
for dsc in libsodium_*.dsc libzstd_*.dsc; do
  dpkg-source -x "$dsc" > /dev/null
done
jobs=$(nproc)

echo "building libsodium $sodium_version for $host"
(cd libsodium-*/ &&
  ./autogen.sh -s > autogen.log 2>&1 &&
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --enable-minimal --disable-pie CC=$host-gcc-posix > configure.log &&
  make -s -j "$jobs" > make.log 2>&1 && make -s install > install.log 2>&1) ||
  { echo "libsodium failed to build; see $work/libsodium-*/" >&2; exit 1; }

echo "building zstd $zstd_version for $host"
(cd libzstd-*/lib &&
  make -s -j "$jobs" libzstd.a CC=$host-gcc-posix AR=$host-ar ZSTD_LEGACY_SUPPORT=0 \
    ZSTD_LIB_DICTBUILDER=0 ZSTD_MULTITHREAD_SUPPORT=0 > make.log 2>&1 &&
  cp libzstd.a "$prefix/lib/" && cp zstd.h zstd_errors.h zdict.h "$prefix/include/") ||
  { echo "zstd failed to build; see $work/libzstd-*/lib/make.log" >&2; exit 1; }

echo "$pins" > "$stamp"
rm -rf "$work"
