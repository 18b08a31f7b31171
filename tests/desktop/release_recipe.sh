#!/usr/bin/env bash
# docs/releasing.md followed start to finish, as an administrator would, on
# this machine:
#   1. the channel's key pair (qorv-release keygen): KEY and KEY.pub;
#   2. the refusals of `make release`: the private key, the build tree's
#      throwaway key, the loopback portal host without the tests' override;
#   3. `make release` of version 1.0.0.6, whose per-user archive is installed
#      into a scratch ~/.local (HOME is the test's), and whose Debian package
#      is checked (contents, lintian, its launcher asks no channel);
#   4. `make release` of version 1.0.0.7: the program file (stripped, at most
#      4 MB) is signed into a channel with qorv-release write, with a patch
#      from 1.0.0.6 (--previous), and published, files first, into a folder
#      that a web server serves on the portal host;
#   5. the per-user launcher is started under Xvfb and upgrades itself to
#      1.0.0.7 once, over the patch (recipe_upgrade.py);
#   6. installed again, with the patch on the site damaged, it upgrades over
#      the whole file instead.
# The portal host is 127.0.0.1:18739, let through by the option
# QORV_RELEASE_ALLOW_LOOPBACK that only tests set.
#
#   release_recipe.sh SOURCE_DIR RELEASE_BUILD TOOLS_BUILD
set -euo pipefail
src=$1
release_build=$2
tools_build=$3
host=127.0.0.1:18739
port=${host##*:}
old_version=1.0.0.6
new_version=1.0.0.7
work=$(mktemp -d /tmp/qorv-recipe-XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL release recipe: $*"; exit 1; }
step() { echo "== $*"; }
release_tool="$tools_build/tools/release/qorv-release"
[ -x "$release_tool" ] || fail "$release_tool is not built (make release-tool)"
release() { make -C "$src" --no-print-directory release RELEASE_BUILD="$release_build" "$@"; }

step "1. the channel's key pair"
mkdir -m 700 "$work/keys"
public=$("$release_tool" keygen "$work/keys/KEY")
[ "$(cat "$work/keys/KEY.pub")" = "$public" ] || fail "KEY.pub does not hold the printed public key"

step "2. what make release refuses"
refused() {
  local why=$1
  shift
  if release "$@" > "$work/refused.log" 2>&1; then fail "make release accepted $*"; fi
  # CMake wraps its messages: the words are looked for across line breaks.
  tr -s ' \n' '  ' < "$work/refused.log" | grep -q "$why" \
    || { cat "$work/refused.log"; fail "make release $* did not say: $why"; }
  echo "ok: refused ($why)"
}
refused "holds a PRIVATE key" QORV_PORTAL_HOST=$host QORV_VERSION_NUMBER=$old_version \
  QORV_UPDATE_PUBLIC_KEY="$work/keys/KEY" RELEASE_ARGS=-DQORV_RELEASE_ALLOW_LOOPBACK=ON
refused "throwaway key" QORV_PORTAL_HOST=$host QORV_VERSION_NUMBER=$old_version \
  QORV_UPDATE_PUBLIC_KEY=build-tree RELEASE_ARGS=-DQORV_RELEASE_ALLOW_LOOPBACK=ON
refused "loopback address" QORV_PORTAL_HOST=$host QORV_VERSION_NUMBER=$old_version \
  QORV_UPDATE_PUBLIC_KEY="$work/keys/KEY.pub" RELEASE_ARGS=-DQORV_RELEASE_ALLOW_LOOPBACK=OFF

step "3. release $old_version: per-user install and Debian package"
release QORV_PORTAL_HOST=$host QORV_VERSION_NUMBER=$old_version QORV_UPDATE_PUBLIC_KEY="$work/keys/KEY.pub" \
  RELEASE_ARGS=-DQORV_RELEASE_ALLOW_LOOPBACK=ON > "$work/release-old.log" 2>&1 \
  || { tail -40 "$work/release-old.log"; fail "make release $old_version"; }
tr -s ' \n' '  ' < "$work/release-old.log" | grep -q "the launchers trust the public key $public" \
  || fail "the release build does not print the public key it trusts"
archive="$release_build/packaging/qorv-$old_version-user.tar.gz"
deb=$(ls "$release_build"/packaging/qorv_"$old_version"_*.deb)
cp "$archive" "$deb" "$work/"
deb="$work/$(basename "$deb")"
home="$work/home"
mkdir -p "$home" "$work/unpack"
tar -xzf "$work/$(basename "$archive")" -C "$work/unpack"
HOME="$home" "$work/unpack/qorv-$old_version/install.sh" > /dev/null
launcher="$home/.local/lib/qorv/Qorv"
[ -x "$launcher" ] || fail "install.sh did not install $launcher"
[ "$(readlink -f "$home/.local/bin/Qorv")" = "$launcher" ] || fail "$home/.local/bin/Qorv does not lead to $launcher"
grep -qx "Exec=$launcher" "$home/.local/share/applications/qorv.desktop" || fail "the per-user entry does not start $launcher"
desktop-file-validate "$home/.local/share/applications/qorv.desktop" || fail "the per-user entry is not valid"
[ "$(env -u DISPLAY "$launcher" --version)" = "Qorv $old_version" ] || fail "the installed launcher is not $old_version"
echo "ok: the per-user archive installed $old_version into $home/.local"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | sort > "$work/deb.list"
for f in /usr/bin/Qorv /usr/share/applications/qorv.desktop /usr/share/icons/hicolor/48x48/apps/qorv.png \
         /usr/share/man/man1/Qorv.1.gz /usr/share/doc/qorv/copyright /usr/share/doc/qorv/changelog.gz; do
  grep -qx "$f" "$work/deb.list" || fail "the Debian package lacks $f"
done
if grep -q "uTMP\|install.sh" "$work/deb.list"; then fail "the Debian package carries files of the per-user install"; fi
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
grep -qx "Exec=/usr/bin/Qorv" "$work/deb/usr/share/applications/qorv.desktop" || fail "the package's entry does not start /usr/bin/Qorv"
lint=0
lintian --fail-on error,warning "$deb" > "$work/lintian.all" 2>&1 || lint=$?
grep -v "running with root privileges" "$work/lintian.all" > "$work/lintian.log" || true
[ "$lint" = 0 ] || { cat "$work/lintian.log"; fail "lintian"; }
echo "ok: the Debian package holds the launcher, entry, icons, manual page, copyright and changelog; lintian: $(wc -l < "$work/lintian.log") remarks below warnings"
sed 's/^/  lintian: /' "$work/lintian.log"

step "4. release $new_version: signed and published"
# This one asks before its own next upgrade (QORV_ASK_UPGRADE); the upgrade
# to it is the old launcher's, which does not ask.
release QORV_PORTAL_HOST=$host QORV_VERSION_NUMBER=$new_version QORV_UPDATE_PUBLIC_KEY="$work/keys/KEY.pub" \
  RELEASE_ARGS="-DQORV_RELEASE_ALLOW_LOOPBACK=ON -DQORV_ASK_UPGRADE=ON" > "$work/release-new.log" 2>&1 \
  || { tail -40 "$work/release-new.log"; fail "make release $new_version"; }
program="$release_build/app/Qorv"
size=$(stat -c %s "$program")
[ "$size" -le $((4 * 1024 * 1024)) ] || fail "the program file is $size bytes, over 4 MB"
if readelf -S "$program" | grep -q '\.symtab\|\.debug_'; then fail "the program file is not stripped"; fi
echo "ok: the program file of $new_version is $size bytes, stripped"
# The stored form travels as text inside the launcher.
grep -aq "ShowMessages = \[mAskUpgrade, mConnLost" "$program" || fail "QORV_ASK_UPGRADE=ON left mAskUpgrade out"
grep -aq "ShowMessages = \[mConnLost" "$launcher" || fail "the design's launcher asks before it upgrades"
echo "ok: the design's launcher upgrades without asking; QORV_ASK_UPGRADE=ON puts mAskUpgrade in"
outbox="$work/outbox"
mkdir "$outbox" "$work/previous"
cp "$program" "$outbox/Qorv.exe"
# The release before, under the name the channel gives the program file:
# installations that run it take a patch instead of the whole file.
cp "$launcher" "$work/previous/Qorv.exe"
"$release_tool" write --key "$work/keys/KEY" --base-url "http://$host" --version $new_version \
  --date "$(date +%m/%d/%Y)" --published $old_version --previous "$work/previous" \
  --message "Version $new_version of the portal launcher." -o "$outbox/Version.inf" "$outbox/Qorv.exe"
patch=$(cd "$outbox" && ls Qorv.exe.*.patch)
[ -n "$patch" ] || fail "qorv-release wrote no patch from $old_version"
grep -q "^#patch1=.* http://$host/$patch" "$outbox/Version.inf" || fail "the channel does not offer $patch"
echo "ok: the patch from $old_version is $(stat -c %s "$outbox/$patch") bytes for a program file of $size"
# Publishing: the files first, the information file last.
site="$work/site"
mkdir "$site"
cp "$src"/demo/*.html "$site/"
cp "$outbox/Qorv.exe" "$outbox/$patch" "$site/"
cp "$outbox/Version.inf" "$site/"
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" > /dev/null 2> "$work/site.log" &
server=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2> /dev/null && break
  kill -0 "$server" 2> /dev/null || fail "the web server did not start (port $port taken?)"
  sleep 0.1
done
"$tools_build/tools/check/qorv-check" "http://$host/Version.inf" --by-number $old_version --key "$work/keys/KEY.pub" \
  > "$work/check.log" 2>&1 || { cat "$work/check.log"; fail "qorv-check does not see the published upgrade"; }
echo "ok: qorv-check sees $new_version on the published channel"

step "5. the per-user launcher upgrades itself, over the patch"
python3 "$src/tests/desktop/recipe_upgrade.py" --installed "$launcher" --program "$outbox/Qorv.exe" \
  --version $new_version --site-log "$work/site.log" --package-launcher "$work/deb/usr/bin/Qorv" \
  --patch "$site/$patch" || fail "the per-user upgrade over the patch"

step "6. a damaged patch: the launcher falls back to the whole file"
HOME="$home" "$work/unpack/qorv-$old_version/install.sh" --uninstall > /dev/null
HOME="$home" "$work/unpack/qorv-$old_version/install.sh" > /dev/null
[ "$(env -u DISPLAY "$launcher" --version)" = "Qorv $old_version" ] || fail "the reinstalled launcher is not $old_version"
python3 - "$site/$patch" <<'PY'
import sys
# One byte in the middle of the patch turned over: it no longer matches its
# signed digest.
with open(sys.argv[1], "r+b") as f:
    end = f.seek(0, 2)
    f.seek(end // 2)
    byte = f.read(1)
    f.seek(end // 2)
    f.write(bytes([byte[0] ^ 0xFF]))
PY
python3 "$src/tests/desktop/recipe_upgrade.py" --installed "$launcher" --program "$outbox/Qorv.exe" \
  --version $new_version --site-log "$work/site.log" --patch "$site/$patch" --patch-damaged \
  || fail "the per-user upgrade with a damaged patch"
HOME="$home" "$work/unpack/qorv-$old_version/install.sh" --uninstall > /dev/null
left=$(find "$home/.local" -type f -o -type l)
[ -z "$left" ] || fail "install.sh --uninstall left $left"
echo "ok: install.sh --uninstall removed the per-user install"
echo "PASS release recipe"
