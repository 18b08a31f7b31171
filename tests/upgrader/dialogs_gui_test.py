#!/usr/bin/env python3
"""GUI test of the upgrade dialogs: the real GTK dialogs of upgrader_dialogs_gui
over its maximized stand-in of the portal window, on an Xvfb screen with
openbox, looked at and driven from outside (xprop, xwininfo, xdotool, EWMH
client messages, screenshots).

  dialogs_gui_test.py SCENARIO --exe upgrader_dialogs_gui [--keep DIR] [--docs DIR]

Scenarios: prompt, password, wizard, and password_over_wizard: a whole session
against the fault server whose program file asks for a login, so that the
password dialog opens while the wizard is up. --docs DIR copies the
screenshots that document the dialogs there (docs/upgrade-prompt.png,
docs/password.png, docs/wizard-downloading.png, docs/wizard-finished.png).
Every wait is bounded.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(HERE, "..", "servers")
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from gui_test import Failure, check, run_session, wait_for  # noqa: E402


class Harness:
    def __init__(self, s, exe, scenario, *words):
        self.s = s
        self.lines = []
        self.proc = subprocess.Popen([exe, scenario, *words], env=s.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(s.tmp, "launcher.log"), "w"))
        s.procs.append(self.proc)
        s.launcher = self.proc
        self.buffer = b""

    def expect(self, prefix, timeout=20):
        """The next output line that starts with prefix."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode()
                self.lines.append(text)
                if text.startswith(prefix):
                    print("ok: the harness says", repr(text), flush=True)
                    return text
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise Failure(f"the harness ended before {prefix!r}: {self.lines} {self.s.log()}")
                self.buffer += chunk
        raise Failure(f"timed out waiting for {prefix!r}; the harness said {self.lines}")

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def windows(self):
        out = self.s.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)], check=False)
        return [int(w) for w in out.split()]

    def window_named(self, name, timeout=20):
        def find():
            for w in self.windows():
                if self.s.run(["xdotool", "getwindowname", str(w)], check=False).strip() == name:
                    return w
            return None

        return wait_for(f"a window named {name!r}", find, timeout)

    def new_window(self, known, timeout=20):
        return wait_for("a new window", lambda: next((w for w in self.windows() if w not in known), None), timeout)


def geometry(s, window):
    s.window = str(window)
    return s.geometry()


def stacking(s):
    out = s.xprop("-root", "_NET_CLIENT_LIST_STACKING")
    return [int(v.strip(), 16) for v in out.split("#", 1)[1].split(",")] if "#" in out else []


def active(s):
    out = s.xprop("-root", "_NET_ACTIVE_WINDOW")
    return int(out.split("#", 1)[1].split(",")[0].strip(), 16) if "#" in out else 0


def click(s, window, x, y):
    s.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])


def keep_shot(s, args, name, doc_name):
    path, pic = s.screenshot(name)
    if args.docs:
        os.makedirs(args.docs, exist_ok=True)
        shutil.copyfile(path, os.path.join(args.docs, doc_name))
    return path, pic


def wait_main(s, h):
    main = h.window_named("Qorv")
    s.window = str(main)
    wait_for("the stand-in portal window maximized", s.maximized, 20)
    return main


def open_dialog(s, args, scenario, shown, title):
    """Starts the harness on scenario, waits for its maximized stand-in of
    the portal window and for its word that the dialog is shown, and finds
    the dialog by its title: the harness, the portal window, the dialog and
    the dialog's geometry."""
    h = Harness(s, args.exe, scenario)
    main = wait_main(s, h)
    h.expect(shown)
    dialog = h.window_named(title)
    return h, main, dialog, geometry(s, dialog)


def check_above(s, dialog, main, name):
    s.window = str(dialog)
    check("_NET_WM_STATE_ABOVE" in s.net_state(), f"the {name} is kept above other windows")
    order = stacking(s)
    check(order.index(dialog) > order.index(main), f"the {name} lies above the maximized window")


def transient_for(s, window):
    out = s.xprop("-id", str(window), "WM_TRANSIENT_FOR")
    return int(out.split("#", 1)[1].strip(), 16) if "#" in out else 0


def check_owned(s, dialog, owner, name, owner_name):
    """The dialog belongs to the owner (its transient) and lies above it in
    the window manager's stacking order."""
    check(transient_for(s, dialog) == owner, f"the {name} belongs to the {owner_name}")
    order = stacking(s)
    check(order.index(dialog) > order.index(owner),
          f"the {name} lies above the {owner_name} (stacking {[hex(w) for w in order]})")


def scenario_prompt(s, args):
    h, main, prompt, g = open_dialog(s, args, "prompt", "shown prompt", "Application update wizard")
    check(g["w"] == 318, f"the prompt's client area is 318 pixels wide (got {g['w']})")
    check(g["h"] > 119, f"a two-line message makes the prompt taller than its stored 119 pixels (got {g['h']})")
    check_above(s, prompt, main, "prompt")
    time.sleep(0.5)
    keep_shot(s, args, "prompt", "upgrade-prompt.png")
    # The portal window asks for the focus (a click on it, a pager): the prompt
    # stays above it.
    s.window = str(main)
    s.client_message("_NET_ACTIVE_WINDOW", [2, 0, 0, 0, 0])
    time.sleep(1.0)
    order = stacking(s)
    check(order.index(prompt) > order.index(main), "the prompt stays above the maximized window once that is activated")
    print(f"info: active window after activating the portal: {'portal' if active(s) == main else 'prompt' if active(s) == prompt else hex(active(s))}",
          flush=True)
    s.run(["xdotool", "windowactivate", "--sync", str(prompt)], check=False)
    s.run(["xdotool", "key", "--clearmodifiers", "Return"])
    check(h.expect("result") == "result yes", "Enter answers Yes")


def scenario_password(s, args):
    h, _, dialog, g = open_dialog(s, args, "password", "shown password", "Enter password")
    check(g["w"] == 297, f"the password dialog's client area is 297 pixels wide (got {g['w']})")
    panel_top = g["h"] - 98
    s.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
    click(s, dialog, 122 + 60, panel_top + 34 + 10)
    s.run(["xdotool", "type", "--delay", "40", "s3cret"])
    time.sleep(0.5)
    keep_shot(s, args, "password", "password.png")
    click(s, dialog, 114 + 37, panel_top + 68 + 11)
    result = h.expect("result")
    check(result == "result ok user=alice password=s3cret",
          f"OK stores the offered user name and the typed password (got {result!r})")


def bar_row(pic, g):
    # The current file's bar: group at 136,34, bar at 6,96 inside, 307 x 22;
    # the toolkit draws its trough somewhere in that height.
    x0, y0 = g["x"] + 136 + 6, g["y"] + 34 + 96
    return [pic.pixel(x0 + x, y0 + y) for y in range(22) for x in range(307)]


def scenario_wizard(s, args):
    h, main, wizard, g = open_dialog(s, args, "wizard", "shown downloading", "Application update wizard")
    check((g["w"], g["h"]) == (463, 281), f"the wizard's client area is 463 x 281 (got {g['w']} x {g['h']})")
    check_above(s, wizard, main, "wizard")
    time.sleep(0.6)
    _, first = s.screenshot("downloading-1")
    time.sleep(0.9)
    _, pic = keep_shot(s, args, "downloading", "wizard-downloading.png")
    check(bar_row(first, g) != bar_row(pic, g), "the current file's bar moves")

    # Cancel asks first; No leaves the download running.
    click(s, wizard, 380 + 37, 248 + 12)
    box = h.new_window([main, wizard])
    time.sleep(0.3)
    check_owned(s, box, wizard, "cancel question", "wizard")
    s.screenshot("cancel-question")
    s.run(["xdotool", "windowactivate", "--sync", str(box)], check=False)
    s.run(["xdotool", "key", "--clearmodifiers", "alt+n"])
    wait_for("the question to go", lambda: box not in h.windows(), 10)
    check(wizard in h.windows(), "No keeps the wizard open")
    _, before = s.screenshot("after-no-1")
    time.sleep(0.8)
    _, after = s.screenshot("after-no-2")
    check(bar_row(before, g) != bar_row(after, g), "the download goes on after No")

    h.send("finish")
    h.expect("shown finished")
    time.sleep(0.6)
    keep_shot(s, args, "finished", "wizard-finished.png")

    # The close box on the closing page still asks; Yes aborts the upgrade.
    s.window = str(wizard)
    s.client_message("_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])
    box = h.new_window([main, wizard])
    s.screenshot("close-question")
    s.run(["xdotool", "windowactivate", "--sync", str(box)], check=False)
    s.run(["xdotool", "key", "--clearmodifiers", "alt+y"])
    check(h.expect("closed") == "closed aborted=1", "Yes to the close question aborts the upgrade")


def scenario_password_over_wizard(s, args):
    """The launcher's own road: the wizard opens for a program file behind a
    login, and the password dialog comes on top of it."""
    server = subprocess.Popen([sys.executable, os.path.join(SERVERS, "faultserver.py"), "--port", "0"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    s.procs.append(server)
    port = int(server.stdout.readline())
    h = Harness(s, args.exe, "session", f"http://127.0.0.1:{port}/info/1.0.0.7/auth/Qorv.exe")
    main = wait_main(s, h)
    wizard = h.window_named("Application update wizard")
    dialog = h.window_named("Enter password")
    time.sleep(0.5)
    s.screenshot("password-over-wizard")
    check_owned(s, dialog, wizard, "password dialog", "wizard")
    order = stacking(s)
    check(order.index(wizard) > order.index(main), "the wizard lies above the maximized window")
    s.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
    s.run(["xdotool", "key", "--clearmodifiers", "Escape"])
    check(h.expect("aborted") == "aborted", "Escape in the password dialog aborts the upgrade")


SCENARIOS = {"prompt": scenario_prompt, "password": scenario_password, "wizard": scenario_wizard,
             "password_over_wizard": scenario_password_over_wizard}


def run_scenario(s, args):
    SCENARIOS[args.scenario](s, args)
    try:
        rc = s.launcher.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("the harness did not end after its dialog")
    check(rc == 0, f"the harness ended with exit code 0 (got {rc}): {s.log()}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--exe", required=True)
    p.add_argument("--keep")
    p.add_argument("--docs")
    args = p.parse_args()
    return run_session(args, args.scenario, lambda s: run_scenario(s, args), 90, log="harness log")


if __name__ == "__main__":
    sys.exit(main())
