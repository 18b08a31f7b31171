#!/usr/bin/env python3
"""The launcher's start against the minimal WebKitGTK shell's, on an X
display that the caller gives (DISPLAY), paired run by run.

  startup.py --launcher QORV_TEST_PORTAL --shell MINIMAL_SHELL --demo DEMO_DIR
             --port PORT [--runs N] [--home DIR]

Each run starts the program and reads the marks it prints (QORV_MARKS) on
the monotonic clock read right before the start:
  exec to first paint: the launcher's splash picture painted, the shell's
      window first drawn;
  navigation to page loaded: from the call that loads the portal's first
      page to that page completed.
The demo portal serves the page on PORT (the launcher's built-in portal
host). Prints each figure's ratio (launcher / shell) with its minimum,
median and maximum over the paired runs, and the medians in milliseconds.
"""
import argparse
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import time


def marks_of(command, env, until, timeout=30):
    """Starts Command, collects its marks until the mark Until, ends it."""
    began = time.clock_gettime(time.CLOCK_MONOTONIC)
    p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True)
    marks = {}
    end = time.monotonic() + timeout
    pending = ""
    try:
        while until not in marks and time.monotonic() < end:
            ready, _, _ = select.select([p.stderr], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                break
            chunk = os.read(p.stderr.fileno(), 65536).decode(errors="replace")
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split("\n")
            for line in lines:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "qorv-mark":
                    marks.setdefault(parts[1], float(parts[2]) - began)
    finally:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(5)
    if until not in marks:
        sys.exit(f"startup: {command[0]} printed no mark {until} within {timeout} s: {sorted(marks)}")
    return marks


def wait_port(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    sys.exit(f"startup: nothing listens on port {port}")


def spread(values):
    return "min %.2f  median %.2f  max %.2f" % (min(values), statistics.median(values), max(values))


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--launcher", required=True)
    a.add_argument("--shell", required=True)
    a.add_argument("--demo", required=True)
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--runs", type=int, default=7)
    a.add_argument("--home")
    args = a.parse_args()

    server = subprocess.Popen([sys.executable, os.path.join(args.demo, "serve.py"), "--port", str(args.port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(args.port)
        env = dict(os.environ, QORV_MARKS="1", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        if args.home:
            env.update(HOME=args.home, XDG_CONFIG_HOME=args.home + "/config", XDG_CACHE_HOME=args.home + "/cache",
                       XDG_DATA_HOME=args.home + "/data")
        url = f"http://127.0.0.1:{args.port}/"
        # One unmeasured start of each, so that both find their files in the
        # page cache.
        marks_of([args.shell, url], env, "document-complete")
        marks_of([args.launcher], env, "document-complete")
        paint, load, paint_ms, shell_paint_ms, load_ms, shell_load_ms = [], [], [], [], [], []
        for _ in range(args.runs):
            shell = marks_of([args.shell, url], env, "document-complete")
            ours = marks_of([args.launcher], env, "document-complete")
            shell_paint, our_paint = shell["window-painted"], ours["picture-painted"]
            shell_load = shell["document-complete"] - shell["navigate"]
            our_load = ours["document-complete"] - ours["navigate"]
            paint.append(our_paint / shell_paint)
            load.append(our_load / shell_load)
            paint_ms += [our_paint * 1000]
            shell_paint_ms += [shell_paint * 1000]
            load_ms += [our_load * 1000]
            shell_load_ms += [shell_load * 1000]
        print("start, exec to splash painted / shell's exec to first paint (goal at most 0.5): %s  "
              "(medians %.0f against %.0f ms)" % (spread(paint), statistics.median(paint_ms),
                                                  statistics.median(shell_paint_ms)))
        print("start, navigation to page loaded / shell's (goal at most 1.1): %s  (medians %.0f against %.0f ms)"
              % (spread(load), statistics.median(load_ms), statistics.median(shell_load_ms)))
    finally:
        server.terminate()
        server.wait(10)


if __name__ == "__main__":
    main()
