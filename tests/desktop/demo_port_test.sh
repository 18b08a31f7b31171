#!/usr/bin/env bash
# make run beside another server on the demo port: scripts/run-demo.sh must
# start no launcher, name the taken port and the build option that chooses
# another, and exit with status 2. It runs on a scratch build tree whose
# cache names a port this test holds, with stand-in launchers that only
# record that they were started, so no display is needed. Bounded: every
# step has a time limit.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Another program listens on a port of its own choosing.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(5)
print(s.getsockname()[1], flush=True)
time.sleep(60)
' > "$scratch/port" &
holder=$!
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port=$(cat "$scratch/port")
[ -n "$port" ] || fail "the holder of a port did not start"

build="$scratch/build"
mkdir -p "$build/app"
cat > "$build/CMakeCache.txt" <<CACHE
QORV_PORTAL_HOST:STRING=127.0.0.1:$port
QORV_VERSION_NUMBER:STRING=1.0.0.6
QORV_NEXT_VERSION_NUMBER:STRING=1.0.0.7
QORV_UPDATE_PUBLIC_KEY:STRING=none
CACHE
for exe in Qorv Qorv_next; do
  printf '#!/bin/sh\ntouch "%s/started"\n' "$scratch" > "$build/app/$exe"
  chmod 755 "$build/app/$exe"
done

status=0
DISPLAY=:99 timeout 30 "$source_dir/scripts/run-demo.sh" "$build" > "$scratch/out" 2> "$scratch/err" || status=$?
cat "$scratch/err"
[ "$status" = 2 ] || fail "run-demo exited with $status, not 2"
[ ! -e "$scratch/started" ] || fail "run-demo started the launcher beside another program's server"
grep -q "port $port is taken" "$scratch/err" || fail "run-demo does not name the taken port $port"
grep -q "QORV_PORTAL_HOST" "$scratch/err" || fail "run-demo does not say how to choose another port"
if grep -q "offering version" "$scratch/out"; then fail "run-demo claims to offer a version"; fi
echo "ok: run-demo refuses the taken port $port with status 2 and starts no launcher"
