#!/usr/bin/env bash
# make run: shows the launcher's whole road on this machine. It installs the
# launcher built as the running version into a scratch folder of the build
# tree (anew each time), serves the demo portal on loopback at the portal
# host the launcher was built with, with an update channel that offers the
# next version's build, and starts the installed launcher: splash, portal,
# upgrade wizard, restart as the new version, which then finds nothing newer.
#
#   QORV_DEMO_UPGRADE=0 make run   the channel announces the running version,
#                                  so the launcher starts without an upgrade
#
# The server stays up until the last launcher of the scratch folder has
# ended: the restarted launcher is a new process that the applier starts,
# not a child of this script. Needs a display; exits non-zero without one.
# When another program holds the demo port it starts nothing, says which
# port is taken and how to build for another one, and exits with status 2.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
upgrade=${QORV_DEMO_UPGRADE:-1}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display (DISPLAY is not set): Qorv is a desktop program and needs one." >&2
  echo "run-demo: run 'make run' in a graphical session, or 'make test' for the headless checks." >&2
  exit 2
fi
if [ ! -x "$build/app/Qorv" ]; then
  echo "run-demo: $build/app/Qorv is not built; run 'make build' first." >&2
  exit 1
fi
build=$(cd "$build" && pwd)
exe="$build/app/Qorv"
next="$build/app/Qorv_next"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null || true; }
host=$(cache_value QORV_PORTAL_HOST)
host=${host:-127.0.0.1:8731}
version=$(cache_value QORV_VERSION_NUMBER)
version=${version:-1.0.0.6}
next_version=$(cache_value QORV_NEXT_VERSION_NUMBER)
next_version=${next_version:-1.0.0.7}
addr=${host%:*}
port=${host##*:}
if [ "$addr" != 127.0.0.1 ] && [ "$addr" != localhost ]; then
  echo "run-demo: the launcher was built for the portal $host, which is not a loopback address;" >&2
  echo "run-demo: starting it without the demo server." >&2
  exec "$exe"
fi
channel=(--channel-version "$version")
if [ "$upgrade" != 0 ]; then
  if [ ! -x "$next" ]; then
    echo "run-demo: $next (the launcher built as $next_version) is not built; run 'make build' first." >&2
    exit 1
  fi
  channel=(--channel-version "$next_version" --program "$next")
fi
# A launcher built with the build tree's channel key takes only a channel
# signed with its private half.
key="$build/channel-key/private.key"
if [ "$(cache_value QORV_UPDATE_PUBLIC_KEY)" = build-tree ] && [ -f "$key" ] && [ -x "$build/tools/release/qorv-release" ]; then
  channel+=(--sign-key "$key" --release-tool "$build/tools/release/qorv-release")
fi

# The launcher replaces its own file, so it runs from a folder of its own
# that it can write, never from the build's output.
folder="$build/demo-install"
installed="$folder/Qorv"
rm -rf "$folder"
mkdir -p "$folder"
cp "$exe" "$installed"
chmod 755 "$installed"

# The server's first line is the bound port, for tests; a person gets a
# sentence instead. It writes the port file once it listens on the port
# itself: a connection that succeeds could be another program's.
portfile="$folder/serve.port"
python3 "$here/demo/serve.py" --port "$port" --port-file "$portfile" "${channel[@]}" > /dev/null 2> "$folder/serve.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
# Wait (at most ten seconds: signing the channel comes first) until it
# listens, so the portal page does not start with a refused connection.
for _ in $(seq 100); do
  [ -s "$portfile" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    status=0
    wait "$server" || status=$?
    trap - EXIT
    if [ "$status" = 2 ]; then
      echo "run-demo: port $port is taken by another program, so the demo portal $host cannot be served;" >&2
      echo "run-demo: the launcher would talk to that program. Stop it, or build the launcher for another" >&2
      echo "run-demo: port and run again:" >&2
      echo "run-demo:   cmake -B $build -DQORV_PORTAL_HOST=127.0.0.1:8732 && make run" >&2
      exit 2
    fi
    echo "run-demo: the demo server did not start (status $status); see $folder/serve.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$portfile" ]; then
  echo "run-demo: the demo server did not listen within ten seconds; see $folder/serve.log" >&2
  exit 1
fi

# True while a process runs the installed file or names it on its command
# line: the launcher, the applier that waits to replace it (its first word
# after its own name), and the launcher the applier starts. Reads /proc
# with shell built-ins only, since it runs twice a second.
runs_installed() {
  local d a
  local -a args
  for d in /proc/[0-9]*; do
    [ "$d" = "/proc/$$" ] && continue
    [ "$d/exe" -ef "$installed" ] && return 0
    mapfile -d '' -t args < "$d/cmdline" 2> /dev/null || continue
    for a in "${args[@]}"; do
      [ "$a" = "$installed" ] && return 0
    done
  done
  return 1
}

if [ "$upgrade" != 0 ]; then
  echo "run-demo: demo portal at http://$host/ offering version $next_version; starting $installed (version $version)"
  echo "run-demo: the upgrade wizard downloads the new version; press OK on its last page to restart as $next_version"
else
  echo "run-demo: demo portal at http://$host/ (no newer version offered); starting $installed (version $version)"
fi
set +e
"$installed"
rc=$?
set -e
# Two looks in a row must find nobody, so that the moment between the
# applier's end and the restarted launcher's start does not count.
idle=0
while [ $idle -lt 2 ]; do
  if runs_installed; then idle=0; else idle=$((idle + 1)); fi
  [ $idle -lt 2 ] && sleep 0.5
done
if cmp -s "$installed" "$next"; then
  echo "run-demo: the installed launcher is now version $next_version"
fi
exit $rc
