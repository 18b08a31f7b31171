#!/usr/bin/env bash
# Photographs the splash and the upgrade dialogs on Wine's windows, for the
# README beside the GTK ones: each picture in a fresh Xvfb screen, in Wine's
# virtual desktop (which draws the windows' captions and frames), written as
# docs/win-<what>-<language>.png.
#   scripts/win-dialog-shots.sh <windows build folder>
# The build folder must have built ui_win32_dialogs_shot.
set -euo pipefail
build=$(realpath "${1:?usage: win-dialog-shots.sh <windows build folder>}")
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/tests/ui_win32_dialogs_shot.exe"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for shot in splash:en prompt:en password:en wizard:en wizard:de; do
  what=${shot%%:*}
  lang=${shot##*:}
  bmp="$tmp/$what-$lang.bmp"
  "$root/scripts/wine-env.sh" "$build" xvfb-run -a -s "-screen 0 1280x800x24" \
    wine explorer /desktop=qorv,1024x700 "$exe" "$what" "$lang" "Z:${bmp//\//\\}"
  convert "$bmp" "$root/docs/win-$what-$lang.png"
  echo "docs/win-$what-$lang.png"
done
