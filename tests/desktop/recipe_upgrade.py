#!/usr/bin/env python3
"""The last step of the release recipe's test: the launcher of a per-user
install upgrades itself once from the published channel, on its own Xvfb
screen with openbox, and the Debian package's launcher asks no channel.

  recipe_upgrade.py --installed LAUNCHER --program FILE --version V
                    --site-log LOG [--package-launcher FILE] [--keep DIR]
                    [--patch FILE [--patch-damaged]]

LAUNCHER (in the per-user install's own folder) is started; the web server
that serves the published site logs its requests to LOG. The test waits for
the wizard's finished page, presses OK, and expects the launcher back as a
new process with "/afterupgrade", the installed file byte for byte the
published FILE, and that file saying it is version V. With --patch the
server must have sent that patch and not the program file (the patch at most
a quarter of it); with --patch-damaged as well, the patch and then the whole
program file. Then the package's
launcher, built for the same portal, runs for a while and must not ask for
the information file. Every wait is bounded; exit code 0 when every check
passed.
"""
import argparse
import filecmp
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from gui_test import INDEX_BG, INDEX_HEADER, Failure, check, run_session, wait_for  # noqa: E402
from upgrade_gui_test import (FINISH_BUTTON, command_line, finished_page, processes_running,  # noqa: E402
                              server_requests, start_launcher, stop_killing_restarted, windows_of, wizard_of)


def run(s, args):
    installed = args.installed
    folder = os.path.dirname(installed)
    runtime = os.path.join(s.tmp, "runtime")
    os.mkdir(runtime, 0o700)
    s.env["XDG_RUNTIME_DIR"] = runtime
    earlier = len(server_requests(args.site_log))
    launcher = start_launcher(s, installed)
    wiz = wait_for("the upgrade wizard", lambda: wizard_of(s, launcher), 30)
    print("ok: the installed launcher found the new version and opened the wizard", flush=True)
    pending = os.path.join(folder, "Qorv.exe.uTMP")
    size = os.path.getsize(args.program)
    wait_for("the whole program file downloaded",
             lambda: os.path.exists(pending) and os.path.getsize(pending) == size, 60, step=0.2)
    wait_for("the wizard's finished page", lambda: finished_page(s, wiz), 20, step=0.5)
    time.sleep(0.6)
    s.run(["xdotool", "windowactivate", "--sync", wiz], check=False)
    s.run(["xdotool", "mousemove", "--window", wiz, str(FINISH_BUTTON[0]), str(FINISH_BUTTON[1]), "click", "1"])
    try:
        rc = launcher.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not close within 30 s of OK")
    check(rc == 0, f"the launcher closed after OK (exit code {rc})")

    def restarted():
        for pid in processes_running(installed):
            if pid != launcher.pid:
                return pid
        return None

    pid = wait_for("the upgraded launcher running", restarted, 30)
    s.restarted = pid
    words = command_line(pid)
    check(words is not None and words[1:] == ["/afterupgrade"], f"it came back with /afterupgrade ({words})")
    check(filecmp.cmp(installed, args.program, shallow=False), "the installed file is the published program file")
    version = subprocess.run([installed, "--version"], capture_output=True, text=True, timeout=20,
                             env={k: v for k, v in s.env.items() if k != "DISPLAY"}).stdout.strip()
    check(version == f"Qorv {args.version}", f"the installed launcher is version {args.version} ({version!r})")
    s.window = wait_for("the upgraded launcher's window", lambda: (windows_of(s, pid) or [None])[0], 20)
    s.wait_page("upgraded-portal", INDEX_BG, INDEX_HEADER)
    requests = server_requests(args.site_log)[earlier:]
    whole = len([r for r in requests if r.startswith("GET /Qorv.exe ")])
    if args.patch:
        name = os.path.basename(args.patch)
        check(len([r for r in requests if r.startswith(f"GET /{name} ")]) == 1,
              f"the patch was downloaded once ({requests})")
    if args.patch and not args.patch_damaged:
        check(whole == 0, f"the whole program file was not downloaded ({requests})")
        # What the server sent: the files these requests named, each whole.
        sent = os.path.getsize(args.patch)
        check(sent <= size // 4, f"the patch, {sent} bytes, is at most a quarter of the program file's {size}")
    else:
        check(whole == 1, f"the program file was downloaded once ({requests})")
    os.kill(pid, signal.SIGTERM)
    wait_for("the upgraded launcher to end", lambda: not command_line(pid), 10)
    s.restarted = None

    if args.package_launcher:
        before = len(server_requests(args.site_log))
        package = subprocess.Popen([args.package_launcher], env=s.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        s.procs.append(package)
        s.window = wait_for("the package launcher's window",
                            lambda: (windows_of(s, package.pid) or [None])[0], 20)
        s.wait_page("package-portal", INDEX_BG, INDEX_HEADER)
        # The portal page is drawn: a launcher that checks had asked by now.
        time.sleep(3)
        asked = [r for r in server_requests(args.site_log)[before:] if "Version.inf" in r]
        check(asked == [], f"the package's launcher asks no channel ({asked})")
        check(package.poll() is None, "the package's launcher shows the portal")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--installed", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--site-log", required=True)
    p.add_argument("--package-launcher")
    p.add_argument("--patch", help="the patch the channel offers (its file on the site)")
    p.add_argument("--patch-damaged", action="store_true", help="the patch no longer matches its entry")
    p.add_argument("--keep")
    args = p.parse_args()
    return run_session(args, "per-user upgrade", lambda s: run(s, args), 150, what="the per-user upgrade",
                       stop=stop_killing_restarted)


if __name__ == "__main__":
    sys.exit(main())
