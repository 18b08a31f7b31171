#!/bin/sh
# Installs Qorv for the user who runs it, from the folder this script is in
# (the unpacked per-user archive), or removes that install:
#
#   ./install.sh [PREFIX]               install (PREFIX defaults to ~/.local)
#   ./install.sh --uninstall [PREFIX]   remove it again
#
# The launcher goes into PREFIX/lib/qorv, a folder of its own that the user
# can write, since it upgrades itself there from the portal's channel; a
# link PREFIX/bin/Qorv points at it, and the desktop entry
# (PREFIX/share/applications/qorv.desktop) names it by its absolute path.
# Installing again over an install replaces its files (never while that
# launcher runs: the new file is moved into place in one step).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
uninstall=0
if [ "${1:-}" = "--uninstall" ]; then
  uninstall=1
  shift
fi
case "${1:-}" in
  -h|--help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
prefix=${1:-${HOME:?HOME is not set}/.local}
case "$prefix" in
  /*) ;;
  *) prefix=$(pwd)/$prefix ;;
esac
folder=$prefix/lib/qorv
entry=$prefix/share/applications/qorv.desktop
icons=$prefix/share/icons/hicolor
sizes="16 24 32 48 64 128 256"

if [ $uninstall = 1 ]; then
  rm -f "$prefix/bin/Qorv" "$entry"
  for n in $sizes; do rm -f "$icons/${n}x${n}/apps/qorv.png"; done
  # The folder holds the launcher and what its upgrades leave beside it.
  rm -rf "$folder"
  echo "install.sh: Qorv removed from $prefix"
  exit 0
fi

[ -x "$here/Qorv" ] || { echo "install.sh: no launcher Qorv beside this script" >&2; exit 1; }
mkdir -p "$folder" "$prefix/bin" "$prefix/share/applications"
cp "$here/Qorv" "$folder/.Qorv.new"
chmod 755 "$folder/.Qorv.new"
mv -f "$folder/.Qorv.new" "$folder/Qorv"
ln -sfn "$folder/Qorv" "$prefix/bin/Qorv"
sed -e "s|^Exec=.*|Exec=$folder/Qorv|" -e "s|^TryExec=.*|TryExec=$folder/Qorv|" \
  "$here/qorv.desktop" > "$entry.new"
chmod 644 "$entry.new"
mv -f "$entry.new" "$entry"
for n in $sizes; do
  mkdir -p "$icons/${n}x${n}/apps"
  cp "$here/icons/qorv-$n.png" "$icons/${n}x${n}/apps/qorv.png"
done
echo "install.sh: Qorv installed in $folder (start it from the menu, or as $prefix/bin/Qorv)"
