#!/usr/bin/env python3
"""Paired throughput runs against curl, idle and with one core kept busy.

  pairs.py --url URL --size BYTES --runs N --out DIR --label TEXT
           [--goal TEXT] [--busy-goal TEXT] [--remove FILE] -- COMMAND ...

Each run fetches URL with curl into DIR, then runs COMMAND (whose last
output line reads "bytes <n> seconds <s> ... [file_seconds <f>] [cpu_ms
<c>]"; FILE, what it wrote, is removed after each run); then the same
pair again while a busy loop of this script's own keeps one processor
busy, pinned to the last processor this process may use. The busy loop is
started for that pair and ended after it, so nothing else is measured with
it. Printed per condition: the throughput of COMMAND as a share of curl's
and its processor time per MiB as a multiple of curl's, each with the
minimum, median and maximum over the pairs; a COMMAND that prints
file_seconds (a whole session, whose file is what curl fetches) is set
against curl by that, and its whole seconds are printed beside. curl's processor time is the
whole process's less its start (the median of a few fetches of one byte);
COMMAND's is its cpu_ms when it prints one (the span its seconds cover),
else the whole process's.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time


def cpu_of(usage):
    return usage.ru_utime + usage.ru_stime


def run(command, stdout=subprocess.PIPE):
    """Runs a command; its standard output, its exit status and its
    processor time in seconds."""
    child = subprocess.Popen(command, stdout=stdout, stderr=None, text=True)
    out = child.stdout.read() if stdout == subprocess.PIPE else ""
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return out, child.returncode, cpu_of(usage)


def curl(url, target, byte_range=None):
    command = ["curl", "-s", "-o", target, "-w", "%{time_total} %{size_download}"]
    if byte_range:
        command += ["-r", byte_range]
    out, status, cpu = run(command + [url])
    if status != 0:
        sys.exit("bench: curl failed (%d)" % status)
    seconds, size = out.split()
    return float(seconds), int(size), cpu


def fields(line):
    words = line.split()
    return {words[i]: words[i + 1] for i in range(0, len(words) - 1, 2)}


class BusyCore:
    """One process that keeps one processor busy while it lives."""

    def __enter__(self):
        cpus = sorted(os.sched_getaffinity(0))
        self.child = subprocess.Popen(
            [sys.executable, "-c", "import os,sys\nos.sched_setaffinity(0,{%d})\nwhile True: pass" % cpus[-1]],
            stdin=subprocess.DEVNULL)
        time.sleep(0.2)  # scheduled and spinning before anything is measured
        return self

    def __exit__(self, *exc):
        self.child.send_signal(signal.SIGKILL)
        self.child.wait()


def spread(values):
    return "min %.2f  median %.2f  max %.2f" % (min(values), statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", required=True)
    parser.add_argument("--label", required=True)
    parser.add_argument("--goal", default="")
    parser.add_argument("--busy-goal", default="")
    parser.add_argument("--remove", default="")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    target = os.path.join(args.out, "curl.bin")

    starts = []
    for _ in range(5):
        starts.append(curl(args.url, target, "0-0")[2])
    curl_start = statistics.median(starts)

    rows = {"idle": [], "busy": []}
    for _ in range(args.runs):
        for condition in ("idle", "busy"):
            busy = BusyCore() if condition == "busy" else None
            if busy:
                busy.__enter__()
            try:
                curl_s, got, curl_cpu = curl(args.url, target)
                os.unlink(target)
                if got != args.size:
                    sys.exit("bench: curl fetched %d bytes, not %d" % (got, args.size))
                out, status, our_cpu = run(command)
                if args.remove and os.path.exists(args.remove):
                    os.unlink(args.remove)
            finally:
                if busy:
                    busy.__exit__()
            lines = out.strip().splitlines()
            if status != 0 or not lines:
                sys.exit("bench: %s failed (%d)" % (args.label, status))
            f = fields(lines[-1])
            if int(f.get("bytes", -1)) != args.size:
                sys.exit("bench: %s fetched %s bytes, not %d" % (args.label, f.get("bytes"), args.size))
            if "cpu_ms" in f:
                our_cpu = float(f["cpu_ms"]) / 1000.0
            # A session's file alone, when it says, is what is set against
            # curl's fetch of that file; its whole span is printed beside.
            whole = float(f["seconds"])
            ours = float(f.get("file_seconds", whole))
            rows[condition].append((curl_s, ours, max(curl_cpu - curl_start, 0.001), our_cpu, whole))

    mib = args.size / 1048576.0
    for condition in ("idle", "busy"):
        r = rows[condition]
        goal = args.goal if condition == "idle" else args.busy_goal
        name = "idle" if condition == "idle" else "one core busy"
        print("%s, %s: throughput of curl's%s: %s;  CPU per MiB, times curl's: %s"
              "  (medians %.0f against %.0f MiB/s; %.2f against %.2f ms CPU per MiB)"
              % (args.label, name, " " + goal if goal else "", spread([c / o for c, o, _, _, _ in r]),
                 spread([oc / cc for _, _, cc, oc, _ in r]), mib / statistics.median(o for _, o, _, _, _ in r),
                 mib / statistics.median(c for c, _, _, _, _ in r),
                 statistics.median(oc for _, _, _, oc, _ in r) * 1000 / mib,
                 statistics.median(cc for _, _, cc, _, _ in r) * 1000 / mib))
        if any(w != o for _, o, _, _, w in r):
            print("%s, %s, the whole session from the information file's request (its request, the wizard's "
                  "opening, the file): throughput of curl's: %s"
                  % (args.label, name, spread([c / w for c, _, _, _, w in r])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
