#!/usr/bin/env python3
"""kill -9 in the middle of an upgrade: afterwards the program still starts,
as its old or its new version and never as a mix of both or a half-written
file, and no file is lost.

  upgrade_kill_test.py applier --applier APPLIER --standin STANDIN
  upgrade_kill_test.py revert --applier APPLIER --standin STANDIN
  upgrade_kill_test.py download --exe OLD --next NEW --port N --demo DIR

applier: the real applier on a folder with a stand-in program file, a
pending new program (claimed as the program file) and many pending data
files, killed at delays spread over one whole run of its moves. After each
kill every file is the old or the new content, each old file still has its
pending new one, the program file runs, and a second applier run finishes
the upgrade.

revert: the same folder, plus new files that replace nothing, where the new
program ends at once without reporting, so that the applier puts every old
file back; killed at delays spread over the moves, the wait for the report
and the undo. After each kill every name holds its old or its new content,
every replaced file's old content is at its name or kept beside it, the
program file runs, and a second applier run finishes the undo: every file
is the old one again, the new ones are gone, the version is refused and the
old program was started with /afterupgrade.

download: the real launcher (under Xvfb), with a channel that sends the new
build slowly, killed at several points of its download, each time found by
the size of the pending file rather than by a clock. After each kill the
installed file is still the old build byte for byte, the pending file holds
only a beginning of the new build, and the launcher starts again; at the
end the channel sends at full speed and the upgrade completes.

Every wait is bounded; exit code 0 when every check passed.
"""
import argparse
import functools
import hashlib
import http.server
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test import Failure, bound, check, run_session, wait_for, wait_or_kill  # noqa: E402
from upgrade_gui_test import (FINISH_BUTTON, WIZARD_TITLE, command_line, processes_running,  # noqa: E402
                              stop_killing_restarted, windows_of)

PENDING = ".uTMP"


def content(name, version, size):
    """Bytes that tell the file and its version apart from any other."""
    seed = hashlib.sha256(f"{name}/{version}".encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- The applier ----------------------------------------------------------------

class ApplierFolder:
    DATA_FILES = 1500
    DATA_SIZE = 4096

    def __init__(self, root, standin):
        self.folder = os.path.join(root, "program")
        self.records = os.path.join(root, "records")
        with open(standin, "rb") as f:
            self.old_program = f.read()
        # Bytes after the end of an executable change nothing in how it runs.
        self.new_program = self.old_program + b"\0next version of the stand-in\0"
        self.names = [f"data{i:04d}.bin" for i in range(self.DATA_FILES)]

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.records, ignore_errors=True)
        os.makedirs(self.folder)
        os.makedirs(self.records)
        self.write("Qorv", self.old_program, 0o755)
        self.write("Qorv.exe" + PENDING, self.new_program, 0o644)
        for name in self.names:
            self.write(name, content(name, "old", self.DATA_SIZE), 0o644)
            self.write(name + PENDING, content(name, "new", self.DATA_SIZE), 0o644)

    def write(self, name, data, mode):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def program(self):
        return os.path.join(self.folder, "Qorv")

    def state(self):
        """How many files were moved; raises on any file that is neither old
        nor new, lost, or left where it should not be."""
        # The applier's bookkeeping while it runs: the journal in any of its
        # states, the report, and each replaced file's kept old content.
        expected = {"Qorv", "Qorv.exe" + PENDING, "Qorv.uKEPT", "Qorv.uDONE", "Qorv.uOK"}
        moved = 0
        program = read(self.program())
        pending_program = read(os.path.join(self.folder, "Qorv.exe" + PENDING))
        self.check_kept("Qorv", self.old_program)
        expected.add("Qorv.uOLD")
        if program == self.new_program and pending_program is None:
            moved += 1
            mode = stat.S_IMODE(os.stat(self.program()).st_mode)
            if mode != 0o755:
                raise Failure(f"the new program file lost the old one's permission bits ({oct(mode)})")
        elif not (program == self.old_program and pending_program == self.new_program):
            raise Failure("the program file is neither the old one with its pending new one, nor the new one "
                          f"(program {len(program or b'')} bytes, pending {len(pending_program or b'')} bytes)")
        for name in self.names:
            expected |= {name, name + PENDING, name + ".uOLD"}
            self.check_kept(name, content(name, "old", self.DATA_SIZE))
            target = read(os.path.join(self.folder, name))
            pending = read(os.path.join(self.folder, name + PENDING))
            if target == content(name, "new", self.DATA_SIZE) and pending is None:
                moved += 1
            elif not (target == content(name, "old", self.DATA_SIZE) and pending == content(name, "new", self.DATA_SIZE)):
                raise Failure(f"{name} is lost or mixed (target {'missing' if target is None else 'other'}, "
                              f"pending {'missing' if pending is None else 'present'})")
        self.check_only(expected)
        return moved

    def check_only(self, expected):
        extra = set(os.listdir(self.folder)) - expected
        if extra:
            raise Failure(f"the folder holds files of nobody's: {sorted(extra)[:5]}")

    def check_kept(self, name, old):
        kept = read(os.path.join(self.folder, name + ".uOLD"))
        if kept is not None and kept != old:
            raise Failure(f"{name}.uOLD holds something else than the old {name}")

    def clean(self):
        """Whether nothing but the files themselves is left."""
        return not [n for n in os.listdir(self.folder) if n.endswith((".uOLD", ".uKEPT", ".uDONE", ".uUNDO", ".uOK"))]


def run_applier(args, folder, records, delay=None, env_extra=None):
    env = dict(os.environ, QORV_STANDIN_RECORDS=records, **(env_extra or {}))
    start = time.monotonic()
    p = subprocess.Popen([args.applier, folder.program(), "+/afterupgrade0"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    if delay is not None:
        end = start + delay
        while time.monotonic() < end and p.poll() is None:
            pass
        p.kill()
    if not wait_or_kill(p, 30):
        raise Failure("the applier did not end within 30 s")
    return time.monotonic() - start


def wait_record(records, name, timeout=10):
    path = os.path.join(records, name + ".ran")
    wait_for(f"the program's record {path}", lambda: os.path.exists(path), timeout, step=0.02)
    with open(path) as f:
        return f.read().splitlines()


def kill_delays(whole, steps, stretch, seconds, landed):
    """Delays at which to kill the applier: steps + 2 even steps from the
    start to a little past one whole run of whole seconds; after those, the
    same again each time stretched by stretch more, while landed() is false
    and for at most seconds from the first."""
    delays = [whole * k / steps for k in range(steps + 2)]
    rounds, budget_end = 0, time.monotonic() + seconds
    while rounds < len(delays) or (not landed() and time.monotonic() < budget_end):
        yield delays[rounds % len(delays)] * (1 + stretch * (rounds // len(delays)))
        rounds += 1


def run_killed(args, folder, root, delay, env_extra=None):
    """One applier run on the folder prepared anew, killed after delay
    seconds; the program it starts records into a folder of its own."""
    folder.prepare()
    killed_records = os.path.join(root, "records-killed")
    shutil.rmtree(killed_records, ignore_errors=True)
    os.makedirs(killed_records)
    run_applier(args, folder, killed_records, delay, env_extra)


def start_and_apply_again(args, folder, env_extra=None):
    """After a kill the program starts, as whichever version it now is:
    started by hand, as a user would, it reports to no applier. Then the
    next hand-over runs the applier again."""
    started = subprocess.run([folder.program(), "--kill-sweep"], env=dict(os.environ,
                             QORV_STANDIN_RECORDS=folder.records, QORV_STANDIN_MODE="silent"), timeout=30)
    record = wait_record(folder.records, "Qorv")
    if started.returncode != 0 or "arg=--kill-sweep" not in record:
        raise Failure(f"the program did not start after the kill (exit {started.returncode}, {record})")
    os.remove(os.path.join(folder.records, "Qorv.ran"))
    run_applier(args, folder, folder.records, env_extra=env_extra)


def scenario_applier(args):
    root = tempfile.mkdtemp(prefix="qorv-kill-")
    try:
        folder = ApplierFolder(root, args.standin)
        total = len(folder.names) + 1
        # One whole run shows how long the moves take on this machine; the
        # kills are spread over a little more than that.
        folder.prepare()
        whole = run_applier(args, folder, folder.records)
        check(folder.state() == total, f"an applier run that is not killed moves all {total} files ({whole:.3f} s)")
        landed = 0
        for rounds, delay in enumerate(kill_delays(whole, 10, 0.13, 40, lambda: landed > 0), 1):
            run_killed(args, folder, root, delay)
            moved = folder.state()
            if 0 < moved < total:
                landed += 1
            print(f"ok: applier killed after {delay * 1000:.1f} ms: {moved} of {total} files moved, "
                  "every file old or new and none lost", flush=True)
            # The second run finishes the upgrade.
            start_and_apply_again(args, folder)
            if folder.state() != total or not folder.clean():
                raise Failure("a second applier run did not finish the upgrade")
            record = wait_record(folder.records, "Qorv")
            if "arg=/afterupgrade" not in record:
                raise Failure(f"the second applier run did not restart the program with /afterupgrade ({record})")
        check(landed > 0, f"{landed} of {rounds} kills landed between the first and the last move")
        print("PASS applier")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


class RevertFolder(ApplierFolder):
    DATA_FILES = 800
    NEW_FILES = 400

    def __init__(self, root, standin):
        super().__init__(root, standin)
        self.fresh = [f"fresh{i:04d}.bin" for i in range(self.NEW_FILES)]

    def prepare(self):
        super().prepare()
        for name in self.fresh:
            self.write(name + PENDING, content(name, "new", self.DATA_SIZE), 0o644)
        self.write("Qorv.uVERSION", b"1.0.0.7", 0o644)

    def broken(self):
        """The environment in which the new program ends at once, unreported."""
        return {"QORV_STANDIN_MODE": "exit", "QORV_STANDIN_MODE_SIZE": str(len(self.new_program))}

    def state(self):
        """How many names hold their new content; raises on a name that holds
        neither, an old content lost, or a file of nobody's."""
        expected = {"Qorv.uKEPT", "Qorv.uUNDO", "Qorv.uVERSION", "Qorv.uREFUSED", "Qorv.uREVERTED"}
        new_count = 0
        replaced = [("Qorv", "Qorv.exe" + PENDING, self.old_program, self.new_program)]
        replaced += [(n, n + PENDING, content(n, "old", self.DATA_SIZE), content(n, "new", self.DATA_SIZE))
                     for n in self.names]
        for name, pending_name, old, new in replaced:
            expected |= {name, pending_name, name + ".uOLD"}
            target = read(os.path.join(self.folder, name))
            pending = read(os.path.join(self.folder, pending_name))
            kept = read(os.path.join(self.folder, name + ".uOLD"))
            if target == old and pending in (new, None) and kept in (old, None):
                continue
            if target == new and pending is None and kept == old:
                new_count += 1
                continue
            raise Failure(f"{name} is lost or mixed (target {'missing' if target is None else len(target)}, "
                          f"pending {'present' if pending else 'missing'}, kept {'present' if kept else 'missing'})")
        for name in self.fresh:
            expected |= {name, name + PENDING}
            target = read(os.path.join(self.folder, name))
            pending = read(os.path.join(self.folder, name + PENDING))
            new = content(name, "new", self.DATA_SIZE)
            if target is None and pending in (new, None):
                continue
            if target == new and pending is None:
                new_count += 1
                continue
            raise Failure(f"{name} is mixed (target {'missing' if target is None else 'other'}, "
                          f"pending {'present' if pending else 'missing'})")
        self.check_only(expected)
        return new_count

    def reverted(self):
        """Whether every file is the old one again and nothing else is left
        but the refusal and its notice."""
        wanted = {"Qorv", "Qorv.uREFUSED", "Qorv.uREVERTED"} | set(self.names)
        return (set(os.listdir(self.folder)) == wanted and read(self.program()) == self.old_program
                and all(read(os.path.join(self.folder, n)) == content(n, "old", self.DATA_SIZE) for n in self.names)
                and read(os.path.join(self.folder, "Qorv.uREFUSED")) == b"1.0.0.7")


def scenario_revert(args):
    root = tempfile.mkdtemp(prefix="qorv-revert-")
    try:
        folder = RevertFolder(root, args.standin)
        folder.prepare()
        whole = run_applier(args, folder, folder.records, env_extra=folder.broken())
        check(folder.reverted(), f"an applier run that is not killed puts every old file back ({whole:.3f} s)")
        in_undo = 0
        for rounds, delay in enumerate(kill_delays(whole, 16, 0.07, 60, lambda: in_undo > 0), 1):
            run_killed(args, folder, root, delay, folder.broken())
            undoing = os.path.exists(os.path.join(folder.folder, "Qorv.uUNDO"))
            in_undo += undoing
            new_count = folder.state()
            print(f"ok: applier killed after {delay * 1000:.1f} ms{' while undoing' if undoing else ''}: "
                  f"{new_count} names new, every file old or new and no old file lost", flush=True)
            # The second run finishes the undo.
            start_and_apply_again(args, folder, folder.broken())
            if not folder.reverted():
                raise Failure(f"a second applier run did not finish the undo: {sorted(os.listdir(folder.folder))[:8]}")
            record = wait_record(folder.records, "Qorv")
            if "arg=/afterupgrade" not in record or f"size={len(folder.old_program)}" not in record:
                raise Failure(f"the old program was not started again with /afterupgrade ({record})")
        check(in_undo > 0, f"{in_undo} of {rounds} kills landed while the old files were being put back")
        print("PASS revert")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


# --- The launcher's download ---------------------------------------------------------

def sign_channel(args, tmp):
    """The signed information file for the next build as /Qorv.exe on the
    test portal's port, written by qorv-release."""
    folder = os.path.join(tmp, "channel")
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "Qorv.exe")
    shutil.copyfile(args.next, program)
    out = os.path.join(folder, "Version.inf")
    subprocess.run([args.release_tool, "write", "--key", args.sign_key,
                    "--base-url", f"http://127.0.0.1:{args.port}", "--version", args.next_version,
                    "--date", time.strftime("%m/%d/%Y"), "--method", "0", "-o", out, program], check=True)
    with open(out, "rb") as f:
        return f.read()


class Channel:
    """The update channel and the portal page, on loopback; the program
    file goes out in small pieces at a limited rate while `slow` is set."""

    def __init__(self, port, demo, version, program, signed=None):
        with open(program, "rb") as f:
            self.program = f.read()
        self.version = version
        # A launcher built with a channel key takes only the signed file.
        self.signed = signed
        self.slow = True
        self.rate = 8 * 1024 * 1024
        self.requests = []
        # Where each request for the program file started.
        self.ranges = []
        channel = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                channel.requests.append(self.path)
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
                # Ranges are honoured while the launcher names this very
                # file, so a download cut by a kill goes on where it was.
                etag = '"next"'
                wanted = self.headers.get("Range", "")
                start = 0
                if wanted.startswith("bytes=") and wanted.endswith("-") and self.headers.get("If-Range") == etag:
                    start = int(wanted[6:-1])
                channel.ranges.append(start)
                self.send_response(206 if start else 200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("ETag", etag)
                if start:
                    self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
                self.send_header("Content-Length", str(len(body) - start))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                body = body[start:]
                piece = 64 * 1024
                try:
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at : at + piece])
                        if channel.slow:
                            time.sleep(piece / channel.rate)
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
        self.server.shutdown()
        self.server.server_close()


def scenario_download(s, args):
    folder = os.path.join(s.tmp, "install")
    runtime = os.path.join(s.tmp, "runtime")
    os.makedirs(folder)
    os.mkdir(runtime, 0o700)
    installed = os.path.join(folder, "Qorv")
    shutil.copyfile(args.exe, installed)
    os.chmod(installed, 0o755)
    pending = os.path.join(folder, "Qorv.exe" + PENDING)
    s.env["XDG_RUNTIME_DIR"] = runtime
    with open(args.exe, "rb") as f:
        old = f.read()
    with open(args.next, "rb") as f:
        new = f.read()
    check(old != new, "the two builds differ")
    signed = None
    if args.sign_key:
        signed = sign_channel(args, s.tmp)
    try:
        channel = Channel(args.port, args.demo, args.next_version, args.next, signed)
    except OSError as e:
        raise Failure(f"cannot serve on port {args.port}: {e}")
    s.channel = channel

    def start():
        p = subprocess.Popen([installed], env=s.env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(s.tmp, "launcher.log"), "a"))
        s.procs.append(p)
        return p

    for fraction in (0.1, 0.35, 0.6, 0.85, 0.98):
        p = start()
        wait_for("the launcher's window", lambda: p.poll() is None and windows_of(s, p.pid), 30)
        print("ok: the launcher starts and shows its window", flush=True)
        want = int(len(new) * fraction)

        def downloading():
            if p.poll() is not None:
                raise Failure(f"the launcher ended during its download ({p.returncode})")
            try:
                return os.path.getsize(pending) >= want
            except OSError:
                return False

        wait_for(f"{fraction:.0%} of the program file downloaded", downloading, 60, step=0.01)
        p.kill()
        p.wait(10)
        got = read(pending) or b""
        check(read(installed) == old, f"killed at {len(got)} of {len(new)} bytes: the installed file is the old build")
        check(len(got) < len(new) and new.startswith(got),
              f"killed at {len(got)} of {len(new)} bytes: the pending file holds a beginning of the new build")
        check(sorted(os.listdir(folder)) == ["Qorv", "Qorv.exe" + PENDING], "nothing else is left in the folder")

    # Every start after the first went on from what the kill before it
    # left, instead of starting over.
    check(len(channel.ranges) >= 5 and channel.ranges[0] == 0 and all(r > 0 for r in channel.ranges[1:5]),
          f"the downloads after a kill were continued (started at {channel.ranges})")
    print("ok: each download after a kill went on where the last one stopped", flush=True)

    # The launcher starts once more and, with the channel at full speed,
    # completes the upgrade over what the kills left.
    channel.slow = False
    p = start()
    s.launcher = p
    wiz = wait_for("the upgrade wizard", lambda: p.poll() is None and (windows_of(s, p.pid, WIZARD_TITLE) or [None])[0],
                   30)
    wait_for("the whole program file downloaded", lambda: read(pending) == new, 60, step=0.2)
    time.sleep(0.5)
    s.run(["xdotool", "windowactivate", "--sync", wiz], check=False)

    def restarted():
        if p.poll() is None:
            # The finished page may not be up yet: OK does nothing before.
            s.run(["xdotool", "mousemove", "--window", wiz, str(FINISH_BUTTON[0]), str(FINISH_BUTTON[1]),
                   "click", "1"], check=False)
            return None
        ids = [pid for pid in processes_running(installed) if pid != p.pid]
        return ids[0] if ids else None

    pid = wait_for("the launcher restarted as the new version", restarted, 60, step=1.0)
    s.restarted = pid
    check(command_line(pid)[1:] == ["/afterupgrade"], "the launcher came back with /afterupgrade")
    check(read(installed) == new, "after the kills and a last whole run the installed file is the new build")
    # The applier keeps the old file until the new version reports, three
    # seconds after its window showed.
    wait_for("no pending or kept file left once the new version reported",
             lambda: sorted(os.listdir(folder)) == ["Qorv"], 30, step=0.2)
    print("ok: no pending or kept file is left", flush=True)


def stop_download(s):
    stop_killing_restarted(s)
    if getattr(s, "channel", None):
        s.channel.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=["applier", "revert", "download"])
    p.add_argument("--applier")
    p.add_argument("--standin")
    p.add_argument("--exe")
    p.add_argument("--next")
    p.add_argument("--next-version", default="1.0.0.7")
    p.add_argument("--port", type=int)
    p.add_argument("--demo")
    p.add_argument("--keep")
    p.add_argument("--sign-key")
    p.add_argument("--release-tool")
    args = p.parse_args()
    if args.scenario == "download":
        return run_session(args, "download", lambda s: scenario_download(s, args), 100, what="the sweep",
                           stop=stop_download)
    bound(100, "the sweep")
    try:
        return scenario_applier(args) if args.scenario == "applier" else scenario_revert(args)
    except Failure as e:
        print(f"FAIL {args.scenario}: {e}", flush=True)
        return 1
    finally:
        signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())
