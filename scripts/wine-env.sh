#!/usr/bin/env bash
# Runs a command with a Wine prefix of the Windows build's own, made on first
# use, and a wine server that stays up while the command runs (and a minute
# after), so that each test program starts in a fraction of a second.
#   scripts/wine-env.sh <windows build folder> <command...>
# Wine's Mono and Gecko installers are turned off: nothing here needs them,
# and they would ask on a screen.
set -euo pipefail
build=$(realpath "${1:?usage: wine-env.sh <build> <command...>}")
shift
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: making the prefix $WINEPREFIX"
  wineboot -i > "$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log" >&2; exit 1; }
fi
# A server that is already up (another command on the same prefix) is
# fine; the server ends by itself a minute after its last program.
wineserver -p 60 2>/dev/null || true
# The first program of a session starts Wine's own services, which keep
# the standard handles they were given: start them here, on nothing, so
# that they hold no pipe of a test runner open. The internet client's proxy
# detection runs in a service of its own (and the RPC service with it),
# started by the first transfer unless it runs already.
wine cmd /c exit < /dev/null > /dev/null 2>&1 || true
wine net start WinHttpAutoProxySvc < /dev/null > /dev/null 2>&1 || true
"$@"
