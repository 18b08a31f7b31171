#!/usr/bin/env python3
"""One whole upgrade of the real launcher, from start to restart, on its own
Xvfb screen with openbox, looked at and driven from outside.

  upgrade_gui_test.py --exe OLD --next NEW --port N --demo DIR
                      [--keep DIR] [--docs DIR]

OLD (the launcher built for the test portal as the running version) is
copied into a folder of its own; the demo server on loopback port N offers
NEW (the same launcher built as the next version) as the channel's program
file. The test waits for the wizard's finished page, presses OK through the
real window, and then expects: the applier written into the private
temporary folder (a folder of the test's own, through XDG_RUNTIME_DIR), the
installed file replaced by NEW byte for byte with its run permission, the
launcher back as a new process with "/afterupgrade", the kept old file gone
once it reported that it works, the applier deleted by
it, its own check of the channel finding nothing newer, and its portal page.
--docs DIR copies the screenshots of the finished page and of the restarted
portal there (upgrade-finished.png, upgrade-restarted.png). Every wait is
bounded; exit code 0 when every check passed.

With --broken, NEW is a program that ends at once with an error: the
applier puts OLD back and starts it with "/afterupgrade"; OLD shows the
message that the previous version was restored (once: its notice is gone),
asks the channel again and downloads nothing, and only the refusal is left
beside it (upgrade-reverted.png with --docs).

With --end-on-splash close|term, NEW is ended on its splash, before its
portal window turns on: by the window manager's close (what the user's
close box or Alt+F4 asks) or by SIGTERM (what a log-out or shut-down
sends). It ends cleanly at that request, which counts as working: NEW stays
installed, the kept old file and the applier's notes go, and OLD is not
started again.
"""
import argparse
import ctypes
import filecmp
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test import INDEX_BG, INDEX_HEADER, Failure, check, run_session, wait_for  # noqa: E402

WIZARD_TITLE = "Application update wizard"
APPLIER_NAME = "Upgrader3.exe"
# The wizard's buttons and its "all files" group, in client coordinates of
# its form description.
FINISH_BUTTON = (296 + 37, 248 + 12)
ALL_FILES_GROUP = (140, 166, 440, 226)

IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO = 0x100, 0x200, 0x40, 0x80


class FolderWatch:
    """The names created and deleted in one folder, in the order the kernel
    saw them (inotify), so that a file that exists only for a moment is not
    missed."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise Failure("inotify is not available")
        mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
        if self.libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            raise Failure(f"cannot watch {folder}")
        self.events = []

    def poll(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.events
            at = 0
            while at + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16 : at + 16 + length].split(b"\0", 1)[0].decode()
                kind = "created" if mask & (IN_CREATE | IN_MOVED_TO) else "deleted"
                self.events.append((kind, name))
                at += 16 + length

    def close(self):
        os.close(self.fd)


def processes_running(path):
    """Ids of the processes whose executable is the file now at Path."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.samefile(f"/proc/{entry}/exe", path):
                found.append(int(entry))
        except OSError:
            pass
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [w.decode() for w in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def windows_of(s, pid, name=None):
    cmd = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)]
    if name:
        cmd += ["--name", f"^{name}$"]
    return s.run(cmd, check=False).split()


def server_requests(log_path):
    """The request lines the demo server logged, in order."""
    try:
        with open(log_path) as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    return [line.split('"')[1] for line in lines if line.count('"') >= 2]


def stop_killing_restarted(s):
    """Ends the session. The launcher the applier restarted is no child of
    the session's, so it is killed by its id, at once: the test is over."""
    restarted = getattr(s, "restarted", None)
    if restarted:
        try:
            os.kill(restarted, signal.SIGKILL)
        except OSError:
            pass
    s.stop()


def start_launcher(s, installed):
    """Starts the launcher at Installed in the session; its output goes to
    the session's launcher log, which a failure shows."""
    launcher = subprocess.Popen([installed], env=s.env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(s.tmp, "launcher.log"), "w"))
    s.procs.append(launcher)
    s.launcher = launcher
    return launcher


def wizard_of(s, launcher):
    """The launcher's upgrade wizard, or None while it has none; a launcher
    that ended has failed the test, so the wait stops at once."""
    if launcher.poll() is not None:
        raise Failure(f"the launcher ended early with {launcher.returncode}: {s.log()}")
    ids = windows_of(s, launcher.pid, WIZARD_TITLE)
    return ids[0] if ids else None


def finished_page(s, wizard):
    """The wizard's picture when it shows its finished page, else None: the
    finished page hides the progress groups, so their place is plain."""
    s.window = wizard
    g = s.geometry()
    path, pic = s.screenshot("wizard")
    x0, y0, x1, y1 = ALL_FILES_GROUP
    first = pic.pixel(g["x"] + x0, g["y"] + y0)
    plain = all(pic.pixel(g["x"] + x, g["y"] + y) == first for y in range(y0, y1, 2) for x in range(x0, x1, 2))
    return path if plain else None


def hand_over(s, args):
    """Starts OLD against a channel that offers NEW, waits for the whole
    download and the wizard's finished page, and presses OK: the launcher
    hands over to the applier and closes."""
    folder = os.path.join(s.tmp, "install")
    runtime = os.path.join(s.tmp, "runtime")
    os.makedirs(folder)
    os.mkdir(runtime, 0o700)
    os.chmod(runtime, 0o700)
    installed = os.path.join(folder, "Qorv")
    shutil.copyfile(args.exe, installed)
    os.chmod(installed, 0o755)
    check(not filecmp.cmp(args.exe, args.next, shallow=False), "the two builds differ")
    s.env["XDG_RUNTIME_DIR"] = runtime
    watch = FolderWatch(runtime)

    log_path = os.path.join(s.tmp, "serve.log")
    signing = ["--sign-key", args.sign_key, "--release-tool", args.release_tool] if args.sign_key else []
    server = subprocess.Popen([sys.executable, os.path.join(args.demo, "serve.py"), "--port", str(args.port),
                               "--channel-version", args.next_version, "--program", args.next] + signing,
                              stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    s.procs.append(server)

    def up():
        if server.poll() is not None:
            raise Failure(f"the demo server did not start (is port {args.port} busy?)")
        try:
            socket.create_connection(("127.0.0.1", args.port), 0.2).close()
            return True
        except OSError:
            return False

    wait_for("the demo server", up, 10)

    launcher = start_launcher(s, installed)
    wiz = wait_for("the upgrade wizard", lambda: wizard_of(s, launcher), 30)
    print("ok: the launcher opened the upgrade wizard", flush=True)
    pending = os.path.join(folder, "Qorv.exe.uTMP")
    size = os.path.getsize(args.next)
    wait_for("the whole program file downloaded",
             lambda: os.path.exists(pending) and os.path.getsize(pending) == size, 60, step=0.2)
    print("ok: the program file is downloaded next to the launcher as Qorv.exe.uTMP", flush=True)

    wait_for("the wizard's finished page", lambda: finished_page(s, wiz), 20, step=0.5)
    print("ok: the wizard shows its finished page", flush=True)
    # The toolkit fades a button it enables; the picture is taken after.
    time.sleep(0.6)
    shot, _ = s.screenshot("finished")
    check(launcher.poll() is None, "the launcher waits for OK")
    check(filecmp.cmp(installed, args.exe, shallow=False), "the installed file is still the old build before OK")
    if args.docs:
        shutil.copyfile(shot, os.path.join(args.docs, "upgrade-finished.png"))

    s.run(["xdotool", "windowactivate", "--sync", wiz], check=False)
    s.run(["xdotool", "mousemove", "--window", wiz, str(FINISH_BUTTON[0]), str(FINISH_BUTTON[1]), "click", "1"])
    try:
        rc = launcher.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not close within 30 s of OK")
    check(rc == 0, f"the launcher closed after OK with exit code 0 (got {rc}): {s.log()}")
    return folder, runtime, installed, pending, launcher, watch, log_path


def wait_for_restart(s, installed, launcher, step=0.1):
    """The process the applier started from the installed file (not the
    launcher that handed over), once there; s.stop ends it."""
    def restarted():
        for pid in processes_running(installed):
            if pid != launcher.pid:
                return pid
        return None

    s.restarted = wait_for("a process running the new installed file", restarted, 30, step=step)
    return s.restarted


def run(s, args):
    folder, runtime, installed, pending, launcher, watch, log_path = hand_over(s, args)
    pid = wait_for_restart(s, installed, launcher)
    words = command_line(pid)
    check(words is not None and words[1:] == ["/afterupgrade"],
          f"the launcher came back as a new process with /afterupgrade (command line {words})")
    check(filecmp.cmp(installed, args.next, shallow=False), "the installed file is byte for byte the new build")
    mode = os.stat(installed).st_mode
    check(stat.S_IMODE(mode) == 0o755, f"the new file keeps the old file's permission bits (got {oct(mode)})")
    left = sorted(n for n in os.listdir(folder))
    check("Qorv.exe.uTMP" not in left, f"no pending file is left next to the launcher (folder holds {left})")

    s.window = wait_for("the restarted launcher's window", lambda: (windows_of(s, pid) or [None])[0], 20)
    s.wait_page("restarted-portal", INDEX_BG, INDEX_HEADER)
    wait_for("the restarted launcher's maximized window", s.maximized, 15)
    _, _ = s.wait_page("restarted-portal", INDEX_BG, INDEX_HEADER)
    path, _ = s.screenshot("restarted")
    if args.docs:
        shutil.copyfile(path, os.path.join(args.docs, "upgrade-restarted.png"))

    # The restarted launcher reports once its portal window is on; the
    # applier then lets go of the old file and of its own notes.
    wait_for("the old file and the applier's notes gone once the new version reported",
             lambda: sorted(os.listdir(folder)) == ["Qorv"], 30, step=0.2)
    print("ok: the new version reported; the kept old file is gone", flush=True)

    events = [e for e in watch.poll() if e[1] == APPLIER_NAME]
    check(("created", APPLIER_NAME) in events, f"the applier was written into the private temporary folder ({events})")
    check(events[-1] == ("deleted", APPLIER_NAME) and not os.path.exists(os.path.join(runtime, APPLIER_NAME)),
          f"the restarted launcher deleted the applier ({events})")

    requests = server_requests(log_path)
    infos = [i for i, r in enumerate(requests) if r.startswith("GET /Version.inf")]
    programs = [i for i, r in enumerate(requests) if r.startswith("GET /Qorv.exe")]
    check(len(infos) >= 2 and len(programs) == 1 and infos[-1] > programs[0],
          f"the restarted launcher asked the channel again and downloaded nothing ({requests})")
    # The window is up and its page drawn well after the check's answer
    # came in; a newer version would have opened the wizard by now.
    time.sleep(2)
    check(windows_of(s, pid, WIZARD_TITLE) == [], "the restarted launcher opens no wizard: it finds no newer version")
    check(not os.path.exists(pending), "the restarted launcher downloads nothing")
    check(len(windows_of(s, pid)) == 1, "the restarted launcher shows its portal window alone")
    watch.close()


def run_broken(s, args):
    """NEW ends at once with an error: the applier puts OLD back and starts
    it; OLD says so once and does not fetch NEW again."""
    records = os.path.join(s.tmp, "records")
    os.makedirs(records)
    # The stand-in program as the channel's new launcher: it records its
    # start and ends with status 3, never reporting.
    s.env.update(QORV_STANDIN_RECORDS=records, QORV_STANDIN_MODE="exit")
    folder, _, installed, _, launcher, watch, log_path = hand_over(s, args)
    ran = os.path.join(records, "Qorv.ran")
    wait_for("the new version's start", lambda: os.path.exists(ran), 30, step=0.2)
    with open(ran) as f:
        check("arg=/afterupgrade" in f.read().splitlines(), "the new version was started with /afterupgrade")

    def old_back():
        for pid in processes_running(installed):
            if pid != launcher.pid and filecmp.cmp(installed, args.exe, shallow=False):
                return pid
        return None

    pid = wait_for("the old version running again", old_back, 30)
    s.restarted = pid
    check(command_line(pid)[1:] == ["/afterupgrade"], "the old version was started again with /afterupgrade")
    check(filecmp.cmp(installed, args.exe, shallow=False), "the installed file is the old build byte for byte")
    with open(os.path.join(folder, "Qorv.uREFUSED")) as f:
        refused = f.read()
    check(refused == args.next_version, f"the version {args.next_version} is refused beside the program ({refused!r})")
    # The message box has the caption of the upgrade's messages.
    box = wait_for("the message that the previous version was restored",
                   lambda: (windows_of(s, pid, WIZARD_TITLE) or [None])[0], 30)
    s.window = box
    path, _ = s.screenshot("reverted-message")
    check(not os.path.exists(os.path.join(folder, "Qorv.uREVERTED")), "the notice was taken, so it is told once")
    if args.docs:
        shutil.copyfile(path, os.path.join(args.docs, "upgrade-reverted.png"))
    # OK, the box's only button, runs along its bottom edge.
    geometry = dict(line.split("=", 1) for line in s.run(["xdotool", "getwindowgeometry", "--shell", box]).split())
    s.run(["xdotool", "windowactivate", "--sync", box], check=False)
    s.run(["xdotool", "mousemove", "--window", box, str(int(geometry["WIDTH"]) // 2),
           str(int(geometry["HEIGHT"]) - 8), "click", "1"])
    wait_for("the message closed", lambda: box not in windows_of(s, pid), 15)

    s.window = wait_for("the old version's portal window", lambda: (windows_of(s, pid) or [None])[0], 20)
    wait_for("the old version's maximized window", s.maximized, 15)
    s.wait_page("reverted-portal", INDEX_BG, INDEX_HEADER)

    def checked_again():
        requests = server_requests(log_path)
        programs = [i for i, r in enumerate(requests) if r.startswith("GET /Qorv.exe")]
        infos = [i for i, r in enumerate(requests) if r.startswith("GET /Version.inf")]
        return programs and infos[-1] > programs[-1]

    wait_for("the old version's own check of the channel", checked_again, 20)
    time.sleep(2)
    requests = server_requests(log_path)
    check(len([r for r in requests if r.startswith("GET /Qorv.exe")]) == 1,
          f"the refused version was downloaded once only ({requests})")
    check(windows_of(s, pid, WIZARD_TITLE) == [], "the old version opens no wizard for the refused version")
    check(sorted(os.listdir(folder)) == ["Qorv", "Qorv.uREFUSED"],
          f"nothing but the refusal is left beside the program ({sorted(os.listdir(folder))})")
    watch.close()


def process_age(pid):
    """Seconds since the process started (its start time in /proc), or None
    once it has ended (a zombie that nobody has reaped yet has ended too:
    the applier, its parent, lets go of it once it reported)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/uptime") as f:
            uptime = float(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return None
    if fields[0] in ("Z", "X"):
        return None
    return uptime - int(fields[19]) / os.sysconf("SC_CLK_TCK")


def run_ended_on_splash(s, args):
    """NEW is ended on its splash at its user's or the session's request: it
    counts as working and stays installed."""
    folder, _, installed, _, launcher, watch, _ = hand_over(s, args)
    pid = wait_for_restart(s, installed, launcher, step=0.02)
    s.window = wait_for("the new version's splash", lambda: (windows_of(s, pid) or [None])[0], 10, step=0.02)
    check(not s.maximized(), "the new version shows its splash")
    if args.end_on_splash == "close":
        # _NET_CLOSE_WINDOW: the window manager asks the window to close, as
        # for its close box or Alt+F4 (source 2: a pager or task bar).
        s.client_message("_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])
        how = "the window manager's close"
    else:
        os.kill(pid, signal.SIGTERM)
        how = "SIGTERM"
    last_age = [process_age(pid)]

    def ended():
        age = process_age(pid)
        if age is None:
            return True
        last_age[0] = age
        return False

    wait_for(f"the new version to end after {how}", ended, 10, step=0.02)
    # The portal window turns on three seconds after the form is made, and
    # the form after the process started: a process that lived less than
    # that ended on its splash, before its usual report.
    check(last_age[0] is not None and last_age[0] < 3.0,
          f"the new version ended on its splash after {how} (it ran {last_age[0]:.2f} s)")

    wait_for("the applier to let go of the kept old file and its notes",
             lambda: sorted(os.listdir(folder)) == ["Qorv"], 30, step=0.2)
    # An applier that took the end for a failure would now put OLD back and
    # start it: give it the time to.
    time.sleep(2)
    check(sorted(os.listdir(folder)) == ["Qorv"],
          f"nothing but the program is left beside it: no refusal, no notice ({sorted(os.listdir(folder))})")
    check(filecmp.cmp(installed, args.next, shallow=False), "the new version stays installed byte for byte")
    check(processes_running(installed) == [], "the old version was not started again")
    s.restarted = None
    watch.close()


def stop(s):
    # The launcher restarted by the applier is no child of the test's: it is
    # asked to end, and killed when it does not.
    restarted = getattr(s, "restarted", None)
    if restarted:
        try:
            os.kill(restarted, signal.SIGTERM)
            wait_for("the restarted launcher to end", lambda: not command_line(restarted), 10)
        except (OSError, Failure):
            try:
                os.kill(restarted, signal.SIGKILL)
            except OSError:
                pass
    s.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--next", required=True)
    p.add_argument("--next-version", default="1.0.0.7")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--demo", required=True)
    p.add_argument("--keep")
    p.add_argument("--sign-key")
    p.add_argument("--release-tool")
    p.add_argument("--docs")
    p.add_argument("--broken", action="store_true",
                   help="NEW is a program that ends at once with an error (the applier tests' stand-in)")
    p.add_argument("--end-on-splash", choices=["close", "term"],
                   help="NEW is ended on its splash: by the window manager's close, or by SIGTERM")
    args = p.parse_args()
    if args.end_on_splash:
        return run_session(args, f"upgrade ended on its splash ({args.end_on_splash})",
                           lambda s: run_ended_on_splash(s, args), 150, what="the upgrade", stop=stop)
    return run_session(args, "broken upgrade" if args.broken else "upgrade",
                       lambda s: (run_broken if args.broken else run)(s, args), 150, what="the upgrade", stop=stop)


if __name__ == "__main__":
    sys.exit(main())
