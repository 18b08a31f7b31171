#!/usr/bin/env python3
"""qorv-fetch.exe under Wine against the fault server's matrix, line for line
against the Linux qorv-fetch.

Each row runs both programs with the same arguments against one fault
server and compares their standard output and exit codes. What may differ
is listed in DIFFERENCES with its reason; everything else must be equal.
Both runs are bounded (timeout), and the server ends with its stdin.

  fetch_parity_test.py --linux PATH --windows PATH --server faultserver.py
"""

import argparse
import os
import re
import socket
import subprocess
import sys

# Dates are the time of the run (the server's Date header), not the tool's.
DATE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")

# Rows whose lines may differ, with the reason; the first word says what
# still has to agree: "status" every line but the status notifications,
# "outcome" every line but the status notifications and the progress lines
# before the last.
READS = ("the system client's reads return what has arrived, at most its own 8 KiB buffer at a time, "
         "so the progress lines before the last fall at other byte counts")
POOL = "the system keeps the connection in its pool and reports no closing (50, 51)"
RELOGIN = ("the request with the login goes over the 401 answer's connection or a new one, as the timing of "
           "the answer's end falls: libcurl sometimes closes and connects again (50, 51, 10 to 21), the system "
           "keeps its pooled one")
DIFFERENCES = {
    "ok": ("outcome", READS),
    "big-blocks": ("outcome", READS),
    "endless-error": ("outcome", READS),
    "cut": ("status", POOL),
    "nolength": ("status", POOL),
    "silent": ("status", POOL),
    "redirect": ("status", "the system reports the redirect after the answer's \"Response received\" (41), "
                 "libcurl before it"),
    # Seen on a loaded machine only, on the Linux side.
    "login": ("status", RELOGIN),
    "wrong-login": ("status", RELOGIN),
    "range-past-end": ("status", "the system reuses its pooled connection to the same server, so no name is "
                       "resolved (10, 11)"),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command, env):
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=90)
    except subprocess.TimeoutExpired:
        return 124, ["<timed out>"]
    text = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    return done.returncode, [DATE.sub("<date>", line) for line in text.splitlines()]


def without_body_status(lines):
    """The system's client reports "Receiving response" and "Response
    received" (40, 41) for each read of the body as well, where libcurl
    reports them once, before the headers: those after the headers go."""
    kept, body = [], False
    for line in lines:
        if line.startswith("OnHeadersReceived "):
            body = True
        if body and (line.startswith("OnStatusChange 40 ") or line.startswith("OnStatusChange 41 ")):
            continue
        kept.append(line)
    return kept


def events(lines):
    """The lines that are not status notifications."""
    return [line for line in lines if not line.startswith("OnStatusChange ")]


def outcome(lines):
    """The events with only the last progress line."""
    kept = events(lines)
    progress = [i for i, line in enumerate(kept) if line.startswith("OnDownloadProgress ")]
    inner = set(progress[:-1])
    return [line for i, line in enumerate(kept) if i not in inner]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--server", required=True)
    args = parser.parse_args()

    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["TZ"] = "UTC"
    server = subprocess.Popen([sys.executable, args.server, "--port", "0", "--user", "user",
                               "--password", "secret"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        base = "http://127.0.0.1:%d" % port
        refused = free_port()
        rows = [
            ("ok", ["--block-size", "4096", base + "/ok/10000"]),
            ("empty", [base + "/ok/0"]),
            ("big-blocks", ["--block-size", "65536", base + "/ok/300000"]),
            ("404", [base + "/status/404"]),
            ("500", [base + "/status/500"]),
            ("refused", ["http://127.0.0.1:%d/" % refused]),
            ("no-login", [base + "/auth"]),
            ("login", ["-u", "user", "-p", "secret", base + "/auth"]),
            ("wrong-login", ["-u", "user", "-p", "wrong", base + "/auth"]),
            ("cut", [base + "/cut/10000/4000"]),
            ("nolength", [base + "/nolength/3000"]),
            ("redirect", [base + "/redirect/302?to=" + base + "/ok/100"]),
            ("range", ["--start", "1000", base + "/range/5000"]),
            ("range-past-end", ["--start", "9000", base + "/range/5000"]),
            ("ignored-range", ["--start", "1000", base + "/ignore-range/5000"]),
            ("slow", [base + "/slow/300"]),
            ("endless-error", [base + "/endless/404"]),
            ("silent", ["--timeout", "2", base + "/stall/1000/100/20000"]),
            ("bad-option", ["--no-such-option", "x"]),
        ]
        failures = []
        for name, row in rows:
            linux_code, linux_lines = run([args.linux] + row, env)
            windows_code, windows_lines = run(["wine", args.windows] + row, env)
            linux_lines, windows_lines = without_body_status(linux_lines), without_body_status(windows_lines)
            what, reason = DIFFERENCES.get(name, ("lines", ""))
            if what == "outcome":
                same = outcome(linux_lines) == outcome(windows_lines)
            elif what == "status":
                same = events(linux_lines) == events(windows_lines)
            else:
                same = linux_lines == windows_lines
            status = "same" if same and linux_code == windows_code else "DIFFERENT"
            print("%-16s %s (exit %d/%d)%s" % (name, status, linux_code, windows_code,
                                               "; may differ: " + reason if reason else ""))
            if status != "same":
                failures.append(name)
                print("  linux:   " + "\n           ".join(linux_lines))
                print("  windows: " + "\n           ".join(windows_lines))
        if failures:
            print("rows that differ: " + ", ".join(failures))
            return 1
        print("all %d rows agree" % len(rows))
        return 0
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    sys.exit(main())
