#!/usr/bin/env python3
"""The wizard's "abort?" question while the last block arrives, on the real
launcher under Xvfb with openbox, looked at and driven from outside.

  abort_question_gui_test.py yes|no --exe OLD --next NEW --port N --demo DIR
                             [--next-version V] [--sign-key KEY --release-tool T]
                             [--keep DIR]

OLD (the launcher built for the test portal as the running version) runs
from a folder of its own against a channel on loopback port N that offers
NEW; the channel holds the program file's last block back until the test
lets it go. The test waits for all but that block, presses Cancel in the
wizard, waits for the question, lets the last block go while the question
is up, waits until the file is complete on disk, and only then answers:

  yes: the upgrade is aborted: the question and the wizard go, the pending
       file is deleted, no applier is written, and the launcher stays open;
  no:  the session ends normally: the wizard turns to its finished page,
       its OK hands over, and the launcher comes back as NEW.

Before the fix the launcher hung inside the question's loop: no answer did
anything, and each wait below ran into its bound. Every wait is bounded; exit
code 0 when every check passed.
"""
import argparse
import functools
import http.server
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from gui_test import Failure, check, run_session, wait_for  # noqa: E402
from upgrade_gui_test import (FINISH_BUTTON, WIZARD_TITLE, command_line, finished_page, processes_running,  # noqa: E402
                              start_launcher, stop_killing_restarted, windows_of)
from upgrade_kill_test import sign_channel  # noqa: E402

PENDING = "Qorv.exe.uTMP"
CANCEL_BUTTON = (380 + 37, 248 + 12)
# What the channel holds back until the question is up.
HELD = 64 * 1024


class GatedChannel:
    """The update channel and the portal pages on loopback; the program file
    goes out whole but for its last HELD bytes, which wait for `release`."""

    def __init__(self, port, demo, version, program, signed=None):
        with open(program, "rb") as f:
            self.program = f.read()
        self.version = version
        self.signed = signed
        self.release = threading.Event()
        channel = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path == "/Version.inf" and channel.signed is not None:
                    self.send_body(channel.signed, "text/plain")
                elif self.path == "/Version.inf":
                    host = self.headers.get("Host", "127.0.0.1")
                    self.send_body(f"#version={channel.version}\r\n#method=0\r\n"
                                   f"#url1=http://{host}/Qorv.exe\r\n".encode(), "text/plain")
                elif self.path == "/Qorv.exe":
                    self.send_program()
                else:
                    if self.path == "/":
                        self.path = "/index.html"
                    super().do_GET()

            def send_body(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def send_program(self):
                body = channel.program
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body[:-HELD])
                    self.wfile.flush()
                    channel.release.wait(90)
                    self.wfile.write(body[-HELD:])
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                                      functools.partial(Handler, directory=demo))
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def scenario(s, args):
    folder = os.path.join(s.tmp, "install")
    runtime = os.path.join(s.tmp, "runtime")
    os.makedirs(folder)
    os.mkdir(runtime, 0o700)
    installed = os.path.join(folder, "Qorv")
    shutil.copyfile(args.exe, installed)
    os.chmod(installed, 0o755)
    pending = os.path.join(folder, PENDING)
    s.env["XDG_RUNTIME_DIR"] = runtime
    with open(args.exe, "rb") as f:
        old = f.read()
    with open(args.next, "rb") as f:
        new = f.read()
    check(old != new and len(new) > 2 * HELD, "the two builds differ")
    signed = sign_channel(args, s.tmp) if args.sign_key else None
    try:
        s.channel = GatedChannel(args.port, args.demo, args.next_version, args.next, signed)
    except OSError as e:
        raise Failure(f"cannot serve on port {args.port}: {e}")

    p = start_launcher(s, installed)

    def alive():
        if p.poll() is not None:
            raise Failure(f"the launcher ended with {p.returncode}: {s.log()}")
        return True

    wiz = wait_for("the upgrade wizard", lambda: alive() and (windows_of(s, p.pid, WIZARD_TITLE) or [None])[0], 30)
    print("ok: the launcher opened the upgrade wizard", flush=True)
    wait_for("all of the program file but its last block", lambda: alive() and size_of(pending) >= len(new) - HELD,
             60, step=0.1)
    check(size_of(pending) == len(new) - HELD, "the last block is held back")

    # Cancel asks.
    known = windows_of(s, p.pid)
    s.run(["xdotool", "windowactivate", "--sync", wiz], check=False)
    s.run(["xdotool", "mousemove", "--window", wiz, str(CANCEL_BUTTON[0]), str(CANCEL_BUTTON[1]), "click", "1"])
    box = wait_for("the question after Cancel",
                   lambda: alive() and next((w for w in windows_of(s, p.pid) if w not in known), None), 20)
    s.screenshot("question")
    print("ok: Cancel opened the question", flush=True)

    # The last block arrives while the question is up, and the launcher
    # takes it in: the file is whole, the question still open.
    s.channel.release.set()
    wait_for("the whole program file while the question is open", lambda: alive() and size_of(pending) == len(new),
             30, step=0.1)
    time.sleep(1.5)
    check(box in windows_of(s, p.pid), "the question is still open after the last block")
    with open(pending, "rb") as f:
        check(f.read() == new, "the pending file holds the whole new build")
    s.screenshot("question-after-last-block")

    s.run(["xdotool", "windowactivate", "--sync", box], check=False)
    s.run(["xdotool", "key", "--clearmodifiers", "alt+y" if args.answer == "yes" else "alt+n"])
    wait_for("the question to close", lambda: alive() and box not in windows_of(s, p.pid), 10)
    print(f"ok: the question took the answer {args.answer}", flush=True)

    if args.answer == "yes":
        wait_for("the wizard to close", lambda: alive() and wiz not in windows_of(s, p.pid), 10)
        print("ok: Yes closed the wizard", flush=True)
        wait_for("the pending file deleted", lambda: not os.path.exists(pending), 10)
        print("ok: Yes deleted the pending file", flush=True)
        time.sleep(2)
        check(p.poll() is None and windows_of(s, p.pid), "the launcher stays open with its window")
        check(not os.path.exists(os.path.join(runtime, "Upgrader3.exe")),
              f"no applier was written (runtime folder: {os.listdir(runtime)})")
        check(sorted(os.listdir(folder)) == ["Qorv"], f"only the program is left ({sorted(os.listdir(folder))})")
        with open(installed, "rb") as f:
            check(f.read() == old, "the installed program is still the old build")
        return

    # No: the session ends normally, with its finished page.
    wait_for("the wizard's finished page", lambda: alive() and finished_page(s, wiz), 15, step=0.5)
    print("ok: No let the session end with the finished page", flush=True)
    time.sleep(0.6)
    s.run(["xdotool", "windowactivate", "--sync", wiz], check=False)

    def restarted():
        if p.poll() is None:
            s.run(["xdotool", "mousemove", "--window", wiz, str(FINISH_BUTTON[0]), str(FINISH_BUTTON[1]),
                   "click", "1"], check=False)
            return None
        ids = [pid for pid in processes_running(installed) if pid != p.pid]
        return ids[0] if ids else None

    pid = wait_for("the launcher restarted as the new version after OK", restarted, 60, step=1.0)
    s.restarted = pid
    check(command_line(pid)[1:] == ["/afterupgrade"], "the launcher came back with /afterupgrade")
    with open(installed, "rb") as f:
        check(f.read() == new, "the installed file is the new build")


def stop(s):
    stop_killing_restarted(s)
    if getattr(s, "channel", None):
        s.channel.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("answer", choices=["yes", "no"])
    p.add_argument("--exe", required=True)
    p.add_argument("--next", required=True)
    p.add_argument("--next-version", default="1.0.0.7")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--demo", required=True)
    p.add_argument("--keep")
    p.add_argument("--sign-key")
    p.add_argument("--release-tool")
    args = p.parse_args()
    return run_session(args, f"abort question answered {args.answer}", lambda s: scenario(s, args), 150,
                       what="the scenario", stop=stop)


if __name__ == "__main__":
    sys.exit(main())
