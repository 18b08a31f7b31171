#!/bin/sh
# Throughput of the HTTP component against curl, both fetching one file
# (256 MiB, or QORV_BENCH_MIB) from nginx on loopback into a file, at 4096-
# and 65536-byte blocks, and the component's processor time against curl's;
# then a whole upgrade session of that file with the download wizard on its
# own X screen, at the launcher's stored block size, against curl (the
# session's file from its request to its last block, and the whole session
# from the information file's request beside it); each of
# these pairs twice, idle and with one core kept busy by a process that
# bench/pairs.py starts and ends around it. Then the launcher's start
# against a minimal WebKitGTK shell's (exec to the splash painted,
# navigation to the first page loaded); the applier's processor time while
# it waits; the digest of a 256 MiB file against sha256sum. Each figure set
# against another is measured in pairs run moments apart (QORV_BENCH_RUNS,
# default 5) and printed as ratios with their minimum, median and maximum.
# QORV_BENCH_ONLY=transfer stops after the throughput pairs, =session runs
# the session's pairs alone; QORV_BENCH_BLOCK sets the session's block size
# instead of the launcher's stored one.
# Usage: bench/run.sh BUILD_DIR
set -eu
build=${1:?usage: bench/run.sh BUILD_DIR}
bench="$build/bench/qorv_transfer_bench"
nginx=/usr/sbin/nginx
[ -x "$bench" ] || { echo "bench: $bench is not built" >&2; exit 1; }
[ -x "$nginx" ] || { echo "bench: $nginx is missing (nginx-light)" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench: curl is missing" >&2; exit 1; }
session_bench="$build/bench/qorv_session_bench"
[ -x "$session_bench" ] || { echo "bench: $session_bench is not built" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "bench: Xvfb is missing" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/qorv-bench-XXXXXX")
pid=
xpid=
wmpid=
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() {
  stop "$wmpid"
  stop "$xpid"
  stop "$pid"
  rm -rf "$dir"
}
trap cleanup EXIT
# A signal ends the script, so that the EXIT trap cleans up and nothing
# more is measured.
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$dir/www" "$dir/tmp" "$dir/out"
# Sparse: nginx serves zeros as fast as it reads them, so the disk under
# the source does not limit the figures.
mib=${QORV_BENCH_MIB:-256}
truncate -s "${mib}M" "$dir/www/big.bin"
size=$((mib * 1024 * 1024))
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
  }
}
CONF
"$nginx" -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" &
pid=$!
i=0
until curl -s -o /dev/null "http://127.0.0.1:$port/big.bin" -r 0-0; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "bench: nginx did not start" >&2; cat "$dir/error.log" >&2; exit 1; }
  sleep 0.05
done
url="http://127.0.0.1:$port/big.bin"

# Paired runs: curl, then the component, on the same machine moments
# apart, each into a fresh file, idle and with one core busy; each figure is
# printed as the ratio of the pair with its minimum, median and maximum over
# the runs.
runs=${QORV_BENCH_RUNS:-5}
pairs() { python3 "$(dirname "$0")/pairs.py" --url "$url" --size "$size" --runs "$runs" --out "$dir/out" "$@"; }

# Warm the page cache for the source, then measure.
curl -s -o /dev/null "$url"
if [ "${QORV_BENCH_ONLY:-}" != session ]; then
pairs --label "component, 4096-byte blocks" --goal "(goal: no worse than before)" \
  --remove "$dir/out/component.bin" -- "$bench" "$url" "$dir/out/component.bin" 4096
pairs --label "component, 65536-byte blocks" --goal "(goal at least 0.9)" \
  --remove "$dir/out/component.bin" -- "$bench" "$url" "$dir/out/component.bin" 65536
fi

# A whole session as the launcher runs it: the information file, then the
# file as a pending file next to a stand-in program, the wizard fed on every
# block of the launcher's stored size, on a screen of its own with a window
# manager. The worker keeps the normal priority: the stored tpHighest needs
# a privilege that users lack.
block=$(sed -n 's/^ *TransferBufferSize = \([0-9][0-9]*\).*/\1/p' "$build/app/Qorv-config/SplashScreen.dfm")
block=${QORV_BENCH_BLOCK:-${block:-4096}}
mkdir -p "$dir/session" "$dir/home"
printf '#version=1.0.0.7\r\n#url1=%s\r\n' "$url" > "$dir/www/Version.inf"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xpid=$!
i=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 200 ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
display=":$(cat "$dir/display")"
# A private home, so that no user setting of the toolkit changes the figures.
run_x() {
  env -u WAYLAND_DISPLAY -u QORV_UI DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 HOME="$dir/home" \
    XDG_CONFIG_HOME="$dir/home/config" XDG_CACHE_HOME="$dir/home/cache" XDG_DATA_HOME="$dir/home/data" "$@"
}
if command -v openbox >/dev/null; then
  run_x openbox --replace >/dev/null 2>&1 &
  wmpid=$!
  i=0
  until ! command -v xprop >/dev/null || run_x xprop -root 2>/dev/null | grep -q '_NET_SUPPORTING_WM_CHECK(WINDOW)'; do
    i=$((i + 1))
    [ $i -lt 100 ] || break
    sleep 0.1
  done
fi
run_x python3 "$(dirname "$0")/pairs.py" --url "$url" --size "$size" --runs "$runs" --out "$dir/out" \
  --label "session (wizard, $block-byte blocks)" --goal "(goal at least 0.9)" \
  --busy-goal "(goal at least 0.5; CPU at most 2)" --remove "$dir/session/big.bin.uTMP" \
  -- "$session_bench" "http://127.0.0.1:$port/Version.inf" "$dir/session" "$block"
if [ -n "${QORV_BENCH_ONLY:-}" ]; then exit 0; fi

# The launcher's start against the minimal WebKitGTK shell's, on the same
# screen: exec to the splash painted, and navigation to the first page
# loaded.
shell="$build/bench/qorv_minimal_shell"
launcher="$build/app/Qorv_test_portal"
[ -x "$shell" ] || { echo "bench: $shell is not built" >&2; exit 1; }
[ -x "$launcher" ] || { echo "bench: $launcher is not built" >&2; exit 1; }
portal_port=$(sed -n 's/.*QORV_TEST_PORTAL_HOST:STRING=127.0.0.1:\([0-9]*\).*/\1/p' "$build/CMakeCache.txt")
run_x python3 "$(dirname "$0")/startup.py" --launcher "$launcher" --shell "$shell" --demo "$(dirname "$0")/../demo" \
  --port "${portal_port:-18731}" --runs 7 --home "$dir/home"
stop "$wmpid"; wmpid=
stop "$xpid"; xpid=

# The applier's processor time while it waits ten seconds for a running
# launcher stand-in, as a share of one core.
applier_bench="$build/bench/qorv_applier_bench"
[ -x "$applier_bench" ] || { echo "bench: $applier_bench is not built" >&2; exit 1; }
"$applier_bench" 10

# The digest every downloaded file gets before it is kept, over a 256 MiB
# file in the page cache, against sha256sum on the same file: three runs of
# each in turn, the medians set against each other.
digest_bench="$build/bench/qorv_digest_bench"
[ -x "$digest_bench" ] || { echo "bench: $digest_bench is not built" >&2; exit 1; }
command -v sha256sum >/dev/null || { echo "bench: sha256sum is missing" >&2; exit 1; }
head -c "$size" /dev/urandom > "$dir/digest.bin"
python3 - "$digest_bench" "$dir/digest.bin" <<'PY'
import statistics, subprocess, sys, time
exe, path = sys.argv[1], sys.argv[2]
def timed(command):
    began = time.perf_counter()
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - began, out
timed(["sha256sum", path])  # into the page cache
ours, theirs, digests = [], [], set()
for _ in range(3):
    t, out = timed(["sha256sum", path]); theirs.append(t); digests.add(out.split()[0])
    t, out = timed([exe, path]); ours.append(t); digests.add(out.split()[2])
if len(digests) != 1:
    sys.exit("bench: the digests differ: %s" % sorted(digests))
mib = 256
o, s = mib / statistics.median(ours), mib / statistics.median(theirs)
print("digest (Sha256OfFile, 256 MiB): %.0f MiB/s, %.2f of sha256sum's %.0f MiB/s (goal at least 0.9)" % (o, o / s, s))
PY

# A patch from this build's launcher to the next version's: the time to
# build the pending file from it against the whole file's download at
# 10 MB/s, and the bytes saved.
patch_bench="$build/bench/qorv_patch_bench"
[ -x "$patch_bench" ] || { echo "bench: $patch_bench is not built" >&2; exit 1; }
"$patch_bench" "$build/app/Qorv" "$build/app/Qorv_next" "$dir"
