#!/usr/bin/env python3
"""One whole upgrade of the installed Windows launcher under Wine, on the
X screen of the caller (scripts/wine-env.sh gives one of Xvfb) with openbox
as its window manager, looked at and driven from inside the session by
win_probe.exe.

  upgrade_test.py --setup SETUP --old OLD --next NEW --old-version V --next-version W
                  --standin STANDIN --probe win_probe.exe --port N --demo DIR
                  --sign-key KEY --release-tool QORV_RELEASE --out DIR [--docs FILE]

The road: SETUP (the per-user setup around OLD, the launcher built for the
tests' portal host as version V) installs silently into a scratch programs
folder; the demo server on loopback port N offers NEW (version W) in a
channel signed with KEY. The installed launcher shows its splash, then its
maximized portal window, and its wizard downloads NEW; at the wizard's
finished page the test photographs the screen (DIR/wizard.png, and FILE
with --docs) and clicks OK. The applier replaces Qorv.exe with NEW byte for
byte, and a new process runs it with "/afterupgrade"; it shows its
maximized window, reports (the kept old file goes), asks the channel again
and downloads nothing.

The revert: the same install, and the channel offers STANDIN, a program
that ends at once with an error and never reports. After OK the applier
puts OLD back and starts it with "/afterupgrade"; OLD says once that the
previous version was restored (its notice is taken), refuses W, downloads
nothing more, and says nothing on its next start.

Every wait is bounded; exit code 0 when every check passed.
"""

import argparse
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import version_resource_test  # noqa: E402

WIZARD_TITLE = "Application update wizard"
PORTAL_TITLE = "Qorv"
WS_POPUP, WS_CAPTION, WS_MAXIMIZE = 0x80000000, 0x00C00000, 0x01000000
RUN_SECONDS = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print("ok   " + message, flush=True)


def wait_for(what, probe, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(step)


def env(extra=None):
    environment = dict(os.environ)
    # Wine's menu builder would write the Start menu entry out as a desktop
    # entry of this machine's user.
    overrides = environment.get("WINEDLLOVERRIDES", "")
    environment["WINEDLLOVERRIDES"] = ";".join(filter(None, [overrides, "winemenubuilder.exe=d"]))
    environment.update(extra or {})
    return environment


def wine(*args, check_rc=True):
    # Output goes through files, not pipes: the first window program of a
    # session starts Wine's desktop process, which keeps the handles it was
    # given and would hold a pipe open long after the program ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", *args], env=env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=RUN_SECONDS)
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(done.args, done.returncode,
                                             out.read().decode("utf-8", "replace"),
                                             err.read().decode("utf-8", "replace"))
    if check_rc and result.returncode != 0:
        raise Failure("wine %s: exit %d\n%s%s" % (" ".join(args), result.returncode, result.stdout, result.stderr))
    return result


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Window:
    def __init__(self, fields):
        self.kind, self.handle, self.pid, self.cls, self.title = fields[:5]
        self.rect = tuple(int(v) for v in fields[5:9])
        self.style = int(fields[9], 16)
        self.visible = fields[10] == "1"
        self.enabled = fields[11] == "1"

    @property
    def size(self):
        return self.rect[2] - self.rect[0], self.rect[3] - self.rect[1]


class Probe:
    def __init__(self, exe):
        self.exe = exe

    def lines(self, *args):
        result = wine(self.exe, *args, check_rc=False)
        return [Window(line.split("\t")) for line in result.stdout.splitlines() if line.count("\t") == 11]

    def tops(self, title=None):
        return [w for w in self.lines("list") if w.visible and (title is None or w.title == title)]

    def children(self, title):
        return self.lines("children", title)

    def click(self, title, text):
        return wine(self.exe, "click", title, text, check_rc=False).returncode


def wine_processes():
    """(unix pid, command words) of the running Windows programs: Wine
    writes a program's Windows command line over its own."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = [w.decode(errors="replace") for w in f.read().split(b"\0") if w.strip()]
        except OSError:
            continue
        if words:
            found.append((int(entry), words))
    return found


def installed_runs(exe_windows, arg=None):
    """Unix ids of the processes running the installed launcher (with Arg as
    its only argument, when given)."""
    pids = []
    for pid, words in wine_processes():
        if words[0].lower() != exe_windows.lower():
            continue
        if arg is None or words[1:] == [arg]:
            pids.append(pid)
    return pids


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def requests(log_path):
    try:
        with open(log_path) as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    return [line.split('"')[1] for line in lines if line.count('"') >= 2]


def start_again(road, log_path, name):
    """Starts the installed launcher by hand and waits until it has asked
    the channel, and two seconds more for what that answer would start;
    the launcher, and the requests the server logged meanwhile."""
    before = len(requests(log_path))
    launcher = road.start(name)
    road.splash_then_portal(launcher)
    wait_for("the channel asked again",
             lambda: any(r.startswith("GET /Version.inf ") for r in requests(log_path)[before:]), 30)
    time.sleep(2)
    return launcher, requests(log_path)[before:]


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


class Road:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.probe = Probe(args.probe)
        self.folder = os.path.join(tmp, "Programs", "Qorv")
        self.installed = os.path.join(self.folder, "Qorv.exe")
        self.installed_windows = windows_path(self.installed)
        self.server = None
        self.children = []
        self.started = []

    def install(self):
        started = time.monotonic()
        # /D= takes the rest of the command line, unquoted.
        wine(self.args.setup, "/S", "/D=" + windows_path(self.folder))
        seconds = time.monotonic() - started
        check(filecmp.cmp(self.installed, self.args.old, shallow=False),
              "the setup installed the running version byte for byte (%.1f s)" % seconds)

    def serve(self, program, log_name):
        if self.server is not None:
            self.server.kill()
            self.server.wait(10)
        log_path = os.path.join(self.args.out, log_name)
        port_file = log_path + ".port"
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(self.args.demo, "serve.py"), "--port", str(self.args.port),
             "--port-file", port_file,
             "--channel-version", self.args.next_version, "--program", program,
             "--sign-key", self.args.sign_key, "--release-tool", self.args.release_tool],
            stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))

        # The file is written once this server listens: a connection could
        # reach another program that holds the port.
        def up():
            if self.server.poll() is not None:
                raise Failure("the demo server did not start (is port %d busy?)" % self.args.port)
            return os.path.exists(port_file)

        wait_for("the demo server", up, 15)
        return log_path

    def start(self, name, extra=None):
        log = open(os.path.join(self.args.out, name + ".log"), "w")
        launcher = subprocess.Popen(["wine", self.installed_windows], env=env(extra), stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)
        self.children.append(launcher)
        return launcher

    def portal(self):
        for w in self.probe.tops(PORTAL_TITLE):
            if w.cls == "QorvForm" and w.style & WS_MAXIMIZE and w.style & WS_CAPTION:
                return w
        return None

    def splash(self):
        for w in self.probe.tops(PORTAL_TITLE):
            if w.cls == "QorvForm" and w.style & WS_POPUP and not w.style & WS_CAPTION:
                return w
        return None

    def splash_then_portal(self, launcher):
        """The splash (a borderless window), then the same form as the
        maximized portal window covering the screen."""
        def seen():
            if launcher is not None and launcher.poll() is not None:
                raise Failure("the launcher ended early with %d" % launcher.returncode)
            return self.splash() or self.portal()

        first = wait_for("the launcher's first window", seen, 30, step=0.05)
        check(not first.style & WS_CAPTION, "the launcher shows its splash first, borderless (%dx%d)" % first.size)
        window = wait_for("the maximized portal window", self.portal, 30)
        width, height = window.size
        check(width >= self.screen[0] and height >= self.screen[1] - 40,
              "then its portal window, maximized: %dx%d on a %dx%d screen" % (width, height, *self.screen))

    def finished_wizard(self):
        """The wizard at its finished page: OK enabled, the completion shown."""
        children = self.probe.children(WIZARD_TITLE)
        ok = [c for c in children if c.cls == "Button" and c.title.replace("&", "") == "OK"]
        done = [c for c in children if c.visible and c.title == "Upgrade completed!"]
        return bool(ok and ok[0].enabled and done)

    def hand_over(self, launcher, shot):
        wait_for("the upgrade wizard", lambda: self.probe.tops(WIZARD_TITLE), 60)
        print("ok   the wizard appeared", flush=True)
        wait_for("the wizard's finished page", self.finished_wizard, 90, step=0.5)
        # The window is drawn after its controls change; a moment later the
        # picture shows the page.
        time.sleep(0.5)
        picture = screenshot(os.path.join(self.args.out, shot))
        check(launcher.poll() is None and filecmp.cmp(self.installed, self.args.old, shallow=False),
              "the launcher waits for OK, the old file still installed (screenshot %s)" % picture)
        check(self.probe.click(WIZARD_TITLE, "OK") == 0, "OK clicked through the wizard's window")
        try:
            rc = launcher.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not close within 30 s of OK")
        check(rc == 0, "the launcher closed after OK (exit code %d)" % rc)
        return picture

    def restarted(self, build):
        """The process the applier started with /afterupgrade from the
        installed file, once that file is Build byte for byte (the new
        version that ends at once runs from the same name)."""
        def running():
            pids = installed_runs(self.installed_windows, "/afterupgrade")
            return pids if pids and filecmp.cmp(self.installed, build, shallow=False) else None

        pids = wait_for("the launcher started again with /afterupgrade", running, 30, step=0.1)
        self.started.extend(pids)
        return pids[0]

    def checked_after_download(self, log_path):
        got = requests(log_path)
        programs = [i for i, r in enumerate(got) if r.startswith("GET /Qorv.exe ")]
        infos = [i for i, r in enumerate(got) if r.startswith("GET /Version.inf ")]
        return bool(programs and infos and infos[-1] > programs[-1])

    def stop_all(self):
        """Kills every launcher of the test's; returns once none runs, so
        that the installed file is free again (a setup or an uninstaller over
        a running launcher changes nothing)."""
        for pid in self.started + installed_runs(self.installed_windows):
            kill(pid)
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait(10)
        self.started = []
        wait_for("the launchers to end", lambda: not installed_runs(self.installed_windows), 10)


def upgrade(road, args):
    road.install()
    log_path = road.serve(args.next, "serve.log")
    launcher = road.start("launcher")
    road.splash_then_portal(launcher)
    picture = road.hand_over(launcher, "wizard.png")
    if args.docs:
        shutil.copyfile(picture, args.docs)

    pid = road.restarted(args.next)
    check(filecmp.cmp(road.installed, args.next, shallow=False),
          "the applier replaced Qorv.exe with the new build, which runs with /afterupgrade")
    problems = version_resource_test.problems(road.installed, args.next_version)
    check(not problems, "the installed Qorv.exe says version %s in its version resource %s"
          % (args.next_version, problems or ""))
    road.splash_then_portal(None)
    wait_for("the kept old file gone once the new version reported",
             lambda: sorted(os.listdir(road.folder)) == ["Qorv.exe", "Uninstall.exe"], 30)
    print("ok   the new version reported: only Qorv.exe and Uninstall.exe are left", flush=True)
    wait_for("the new version's own check of the channel", lambda: road.checked_after_download(log_path), 30)
    # The answer came in before the window turned on; a newer version would
    # have opened the wizard by now.
    time.sleep(2)
    got = requests(log_path)
    check(len([r for r in got if r.startswith("GET /Qorv.exe ")]) == 1,
          "the second check downloads nothing (%s)" % got)
    check(road.probe.tops(WIZARD_TITLE) == [], "and opens no wizard")
    check(installed_runs(road.installed_windows) == [pid], "1.0.0.7 runs alone")
    road.stop_all()

    # Started again by hand, it asks the channel and downloads nothing.
    _, got = start_again(road, log_path, "launcher-second")
    check(not any(r.startswith("GET /Qorv.exe ") for r in got) and not road.probe.tops(WIZARD_TITLE),
          "a second start asks the channel, downloads nothing and opens no wizard (%s)" % got)
    road.stop_all()


def revert(road, args):
    road.install()
    records = os.path.join(road.tmp, "records")
    os.makedirs(records)
    log_path = road.serve(args.standin, "serve-revert.log")
    # The stand-in as the new version: it records its start and ends with
    # status 3 at once, never reporting. The applier hands it the
    # environment the launcher had.
    launcher = road.start("launcher-revert", {"QORV_STANDIN_RECORDS": windows_path(records),
                                              "QORV_STANDIN_MODE": "exit"})
    road.hand_over(launcher, "wizard-revert.png")
    ran = os.path.join(records, "Qorv.exe.ran")
    wait_for("the new version's start", lambda: os.path.exists(ran), 30)
    with open(ran, errors="replace") as f:
        check("arg=/afterupgrade" in f.read().splitlines(), "the new version was started with /afterupgrade")

    road.restarted(args.old)
    check(filecmp.cmp(road.installed, args.old, shallow=False),
          "the old build is back byte for byte and runs with /afterupgrade")
    refused = os.path.join(road.folder, "Qorv.exe.uREFUSED")
    with open(refused) as f:
        check(f.read() == args.next_version, "version %s is refused beside the program" % args.next_version)
    box = wait_for("the message that the previous version was restored",
                   lambda: [w for w in road.probe.tops(WIZARD_TITLE) if w.cls == "#32770"], 30)
    screenshot(os.path.join(args.out, "reverted-message.png"))
    texts = [c.title for c in road.probe.children(WIZARD_TITLE) if c.cls == "Static" and c.title]
    said = ("The new version %s did not start correctly, so the previous version was restored.  "
            "It will not be installed again; a later version will." % args.next_version)
    check(len(box) == 1 and said in texts, "the old version says once that it was restored (%s)" % texts)
    check(not os.path.exists(os.path.join(road.folder, "Qorv.exe.uREVERTED")), "its notice was taken")
    check(road.probe.click(WIZARD_TITLE, "OK") == 0, "the message's OK clicked")
    wait_for("the message closed", lambda: not road.probe.tops(WIZARD_TITLE), 15)
    wait_for("the old version's maximized portal window", road.portal, 30)
    wait_for("the old version's own check of the channel", lambda: road.checked_after_download(log_path), 30)
    time.sleep(2)
    got = requests(log_path)
    check(len([r for r in got if r.startswith("GET /Qorv.exe ")]) == 1,
          "the refused version was downloaded once only (%s)" % got)
    check(road.probe.tops(WIZARD_TITLE) == [], "the old version opens no wizard for the refused version")
    check(sorted(os.listdir(road.folder)) == ["Qorv.exe", "Qorv.exe.uREFUSED", "Uninstall.exe"],
          "nothing but the refusal is left beside the program (%s)" % sorted(os.listdir(road.folder)))
    road.stop_all()

    # Its next start says nothing about the restore.
    launcher, _ = start_again(road, log_path, "launcher-after-revert")
    check(road.probe.tops(WIZARD_TITLE) == [], "the next start says nothing: no message, no wizard")
    check(launcher.poll() is None, "and the old version keeps running")
    road.stop_all()


def uninstall(road):
    wine(os.path.join(road.folder, "Uninstall.exe"), "/S", check_rc=False)
    wait_for("the uninstaller", lambda: not os.path.exists(os.path.join(road.folder, "Uninstall.exe")), 60)


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=10).stdout
    size = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size["Width"], size["Height"]


def fresh_session():
    """The road runs in a Wine session of its own (the test runs alone): the
    programs of earlier tests leave theirs with a desktop of another size or
    windows of threads that take no messages, which the window listing would
    wait for. Wine's services start detached from this test's pipes, as
    scripts/wine-env.sh starts them."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL, timeout=60)
    for command in (["wine", "cmd", "/c", "exit"], ["wine", "net", "start", "WinHttpAutoProxySvc"]):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env(), timeout=120)
    # As in scripts/wine-env.sh: a quiet program keeps the session's desktop
    # up, so that no program of the test starts it again with its handles.
    return subprocess.Popen(["wine", "ping", "-n", "1000000", "127.0.0.1"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env())


def main():
    p = argparse.ArgumentParser()
    for name in ("setup", "old", "next", "old-version", "next-version", "standin", "probe", "demo", "sign-key",
                 "release-tool", "out"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--docs")
    args = p.parse_args()
    if "WINEPREFIX" not in os.environ or not os.environ.get("DISPLAY"):
        print("run this inside scripts/wine-env.sh, with a display")
        return 2
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    keeper = fresh_session()
    tmp = tempfile.mkdtemp(prefix="qorv-wine-upgrade-")
    # The Linux upgrade tests' window manager: without one Wine leaves a
    # window it is asked to maximize at its normal size.
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    road = Road(args, tmp)
    failed = None
    started = time.monotonic()
    try:
        road.screen = screen_size()
        for name, step in (("upgrade", upgrade), ("revert", revert)):
            print("--- " + name, flush=True)
            step_started = time.monotonic()
            step(road, args)
            print("--- %s passed in %.1f s" % (name, time.monotonic() - step_started), flush=True)
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        failed = e
    finally:
        road.stop_all()
        if road.server is not None:
            road.server.kill()
        try:
            if os.path.exists(os.path.join(road.folder, "Uninstall.exe")):
                uninstall(road)
        except (Failure, subprocess.TimeoutExpired) as e:
            failed = failed or e
        keeper.kill()
        keeper.wait()
        wm.terminate()
        try:
            wm.wait(10)
        except subprocess.TimeoutExpired:
            wm.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    if failed:
        for name in sorted(os.listdir(args.out)):
            if name.endswith(".log"):
                with open(os.path.join(args.out, name), errors="replace") as f:
                    print("--- %s\n%s" % (name, f.read()[-3000:]))
        print("FAIL " + str(failed))
        return 1
    print("all passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
