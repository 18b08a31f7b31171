#!/usr/bin/env bash
# Builds the libraries the 32-bit Windows build links, for the target, from
# pinned Debian source packages: libsodium (Ed25519), zstd (patches) and
# libjpeg-turbo (the splash picture and the dialogs' JPEG pictures).
# apt-get source checks each package's signature and checksums. The results
# go to <prefix> (include/, lib/) and are kept there: a second run with the
# same pins does nothing.
#   scripts/build-win-deps.sh <prefix>
set -euo pipefail
prefix=$(realpath -m "${1:?usage: build-win-deps.sh <prefix>}")
host=i686-w64-mingw32
sodium_version=1.0.18-1+deb12u1
zstd_version=1.5.4+dfsg2-5
jpeg_version=1:2.1.5-2
stamp="$prefix/.pins"
pins="libsodium=$sodium_version zstd=$zstd_version libjpeg-turbo=$jpeg_version"
built() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$pins" ] && [ -f "$prefix/lib/libsodium.a" ] &&
    [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/lib/libjpeg.a" ]
}
built && exit 0
# Several build folders configure at once and share the prefix: one builds,
# the others wait for it and find the libraries built.
mkdir -p "$prefix"
exec 9> "$prefix/.lock"
flock 9
built && exit 0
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
apt-get source -q --download-only "libsodium=$sodium_version" "libzstd=$zstd_version" \
  "libjpeg-turbo=$jpeg_version" > apt-source.log 2>&1 ||
  { cat apt-source.log >&2; exit 1; }
# dpkg-source verifies the signature where the keyring is present, and the
# checksums of the .dsc always.
for dsc in libsodium_*.dsc libzstd_*.dsc libjpeg-turbo_*.dsc; do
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

echo "building libjpeg-turbo $jpeg_version for $host"
# The library alone, without the SIMD parts (they need an assembler) and
# without the TurboJPEG interface and the programs, which nothing here uses.
# Make, not Ninja: this script runs inside a configure that a running build
# may have started, and the machine's ninja waits for that build.
(cd libjpeg-turbo-*/ &&
  cmake -S . -B build -G "Unix Makefiles" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=i686 \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    > configure.log 2>&1 &&
  cmake --build build --target jpeg-static -j "$jobs" > make.log 2>&1 &&
  cp build/libjpeg.a "$prefix/lib/" &&
  cp jpeglib.h jmorecfg.h jerror.h build/jconfig.h "$prefix/include/") ||
  { echo "libjpeg-turbo failed to build; see $work/libjpeg-turbo-*/" >&2; exit 1; }

echo "$pins" > "$stamp"
rm -rf "$work"
