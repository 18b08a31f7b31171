#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Qorv need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev googletest
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
  libjpeg-dev libattr1-dev attr libssl-dev libzstd-dev
  xvfb xauth openbox x11-utils xdotool imagemagick
  nginx-light tinyproxy openssl curl desktop-file-utils tzdata xdg-utils locales time
  clang libclang-rt-14-dev
  dpkg-dev lintian
  # The 32-bit Windows build (make windows) and its tests under Wine; the
  # autotools build libsodium for the target from its source package.
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 autoconf automake libtool
  # The Windows launcher's per-user installer (makensis).
  nsis
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Wine runs the 32-bit programs with its 32-bit part, from the i386
# architecture's packages.
new_architecture=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture for Wine's 32-bit part"
  $sudo dpkg --add-architecture i386
  new_architecture=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $new_architecture -eq 1 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The suite must pass under a German locale as under the C one (a decimal
# comma, other texts); the locales package brings only the C locales.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  echo "generating the de_DE.UTF-8 locale"
  # localedef exits non-zero for mere warnings; what counts is the result.
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  locale -a | grep -qix 'de_DE.utf-\?8'
fi
