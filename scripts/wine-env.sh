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
# Windows need a display from the session's first program on: a session
# whose desktop started without one can make no window at all, whatever
# display its later programs are given. Without a display of the caller's,
# the whole command runs on one Xvfb screen of its own, and the session
# ends with it, so that no later command finds a desktop on a screen that
# is gone.
if [ -z "${DISPLAY:-}" ] && [ -z "${QORV_WINE_XVFB:-}" ] && command -v xvfb-run > /dev/null; then
  export QORV_WINE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$@"
fi
if [ -n "${QORV_WINE_XVFB:-}" ]; then
  # A session left by a command without a display (or on another screen)
  # would be joined, with its desktop that makes no window.
  wineserver -k 2> /dev/null || true
  wineserver -w 2> /dev/null || true
fi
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
# The session's desktop process ends a few seconds after its last program
# and is started again by the next window program, which hands it its own
# standard handles: a runner reading that program's output through a pipe
# then waits until the desktop ends too. A program that waits quietly for
# the whole command keeps the desktop up, started here on nothing.
if [ -n "${DISPLAY:-}" ]; then
  wine ping -n 1000000 127.0.0.1 < /dev/null > /dev/null 2>&1 &
  keeper=$!
fi
rc=0
"$@" || rc=$?
if [ -n "${keeper:-}" ]; then
  kill "$keeper" 2> /dev/null || true
fi
if [ -n "${QORV_WINE_XVFB:-}" ]; then
  wineserver -k 2> /dev/null || true
  wineserver -w 2> /dev/null || true
fi
exit $rc
