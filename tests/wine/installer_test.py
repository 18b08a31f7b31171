#!/usr/bin/env python3
"""The per-user installer under Wine, as an administrator runs it: a silent
install puts the launcher, byte for byte and with its version resource, into
the user's own programs folder, with a Start menu entry and the uninstaller
registered for the user; a silent uninstall then removes the launcher and
everything its upgrades leave beside it (pending files, kept old files, the
journal and the applier's reports), itself, the entry, the record and the
folder. A file that is none of these stays, and the folder with it.

Runs inside scripts/wine-env.sh (WINEPREFIX set).

  installer_test.py --setup qorv-V-setup.exe --program Qorv.exe --version V --holder hold_file.exe
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import version_resource_test  # noqa: E402

RT_MANIFEST = 24
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Qorv"
# What the applier and the launcher leave beside the program during and
# after upgrades (applier/ApplierNames.h), under the program's name and under
# another file's the channel brought.
LEFT_BESIDE = [
    "Qorv.exe.uTMP", "Qorv.exe.uPATCH.uTMP", "Qorv.exe.uOLD", "Qorv.exe.uKEPT", "Qorv.exe.uDONE",
    "Qorv.exe.uUNDO", "Qorv.exe.uOK", "Qorv.exe.uVERSION", "Qorv.exe.uREFUSED", "Qorv.exe.uREVERTED",
    "Qorv.exe.uMISMATCH", "Qorv.exe.uID", "portal.txt.uTMP", "portal.txt.uOLD", "Upgrader3.exe",
]
# Each run of Wine's programs is bounded; an uninstaller that never ends the
# test ends it.
RUN_SECONDS = 120
GONE_SECONDS = 60


def env():
    environment = dict(os.environ)
    # Wine's menu builder would write the Start menu entry out as a desktop
    # entry of this machine's user.
    overrides = environment.get("WINEDLLOVERRIDES", "")
    environment["WINEDLLOVERRIDES"] = ";".join(filter(None, [overrides, "winemenubuilder.exe=d"]))
    return environment


def wine(*args, check=True):
    result = subprocess.run(["wine", *args], env=env(), stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=RUN_SECONDS, text=True, errors="replace")
    if check and result.returncode != 0:
        raise AssertionError("wine %s: exit %d\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                         result.stderr))
    return result


def unix_path(windows_path):
    result = subprocess.run(["winepath", "-u", windows_path], env=env(), capture_output=True, text=True,
                            timeout=RUN_SECONDS, check=True)
    return result.stdout.strip()


def folder_of(variable):
    text = wine("cmd", "/c", "echo", "%" + variable + "%").stdout.strip()
    if not text or "%" in text:
        raise AssertionError("Wine's %s is not set: %r" % (variable, text))
    return text


def registry(value):
    """A value of the uninstaller's record, or None when the record or value is missing."""
    result = wine("reg", "query", UNINSTALL_KEY, "/v", value, check=False)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        words = line.split(None, 2)
        if len(words) >= 2 and words[0] == value:
            return words[2].strip() if len(words) == 3 else ""
    return None


def record_exists():
    return wine("reg", "query", UNINSTALL_KEY, check=False).returncode == 0


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.25)
    return condition()


class Install:
    def __init__(self, setup):
        self.setup = setup
        local = folder_of("LOCALAPPDATA")
        self.windows_folder = local + r"\Programs\Qorv"
        self.folder = unix_path(self.windows_folder)
        self.entry = os.path.join(unix_path(folder_of("APPDATA")), "Microsoft", "Windows", "Start Menu",
                                  "Programs", "Qorv.lnk")

    def clear(self):
        """Whatever an earlier, failed run left in the prefix."""
        shutil.rmtree(self.folder, ignore_errors=True)
        if os.path.exists(self.entry):
            os.remove(self.entry)
        wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)

    def install(self):
        started = time.monotonic()
        wine(self.setup, "/S")
        return time.monotonic() - started

    def uninstall(self):
        """Runs the uninstaller the record names, silently, and waits until it
        has removed itself: it copies itself to the temporary folder, starts
        the copy and ends at once."""
        command = registry("QuietUninstallString")
        expected = '"%s\\Uninstall.exe" /S' % self.windows_folder
        if command != expected:
            raise AssertionError("QuietUninstallString is %r, not %r" % (command, expected))
        uninstaller = os.path.join(self.folder, "Uninstall.exe")
        started = time.monotonic()
        wine(self.windows_folder + r"\Uninstall.exe", "/S")
        if not wait_until(lambda: not os.path.exists(uninstaller) and not record_exists(), GONE_SECONDS):
            raise AssertionError("the uninstaller did not finish within %d s" % GONE_SECONDS)
        return time.monotonic() - started


def check(condition, message, failures):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--holder", required=True, help="hold_file.exe")
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        print("run this inside scripts/wine-env.sh")
        return 2
    failures = []
    # Without elevation: the system asks no administrator for the setup or
    # its uninstaller (the same stub), which the manifest says.
    manifests = version_resource_test.PEFile(args.setup).resources(RT_MANIFEST)
    check(len(manifests) == 1 and b'level="asInvoker"' in manifests[0],
          "the installer asks to run as the user who starts it", failures)
    target = Install(args.setup)
    target.clear()

    seconds = target.install()
    print("installed in %.1f s (installer %d bytes, program %d bytes)"
          % (seconds, os.path.getsize(args.setup), os.path.getsize(args.program)))
    installed = os.path.join(target.folder, "Qorv.exe")
    check(os.path.isfile(installed) and filecmp.cmp(installed, args.program, shallow=False),
          "Qorv.exe in %s is the built launcher" % target.windows_folder, failures)
    if os.path.isfile(installed):
        problems = version_resource_test.problems(installed, args.version)
        check(not problems, "the installed Qorv.exe says version %s %s" % (args.version, problems or ""), failures)
        # The installed program runs from there (its answer needs no window).
        answer = wine(target.windows_folder + r"\Qorv.exe", "--version", check=False).stdout.strip()
        check(answer == "Qorv " + args.version, "the installed Qorv.exe --version says %r" % answer, failures)
    check(os.path.isfile(target.entry), "the Start menu entry %s exists" % target.entry, failures)
    if os.path.isfile(target.entry):
        # The shell link's local path, in the system's 8-bit code page.
        with open(target.entry, "rb") as f:
            link = f.read()
        program = (target.windows_folder + r"\Qorv.exe").encode("ascii")
        check(program + b"\0" in link, "the entry starts %s" % program.decode(), failures)
    check(os.path.isfile(os.path.join(target.folder, "Uninstall.exe")), "the uninstaller is beside the program",
          failures)
    for value, expected in [("DisplayName", "Qorv"), ("DisplayVersion", args.version),
                            ("InstallLocation", target.windows_folder),
                            ("UninstallString", '"%s\\Uninstall.exe"' % target.windows_folder)]:
        got = registry(value)
        check(got == expected, "the user's record says %s %r (%r)" % (value, expected, got), failures)
    if failures:
        return 1

    # What upgrades leave, then the uninstaller.
    for name in LEFT_BESIDE:
        with open(os.path.join(target.folder, name), "wb") as f:
            f.write(b"left by an upgrade")
    seconds = target.uninstall()
    print("uninstalled in %.1f s" % seconds)
    left = sorted(os.listdir(target.folder)) if os.path.isdir(target.folder) else []
    check(not os.path.exists(target.folder), "the install folder is gone (left: %s)" % left, failures)
    check(not os.path.exists(target.entry), "the Start menu entry is gone", failures)
    check(not record_exists(), "the user's uninstall record is gone", failures)

    # A launcher that runs holds its file: a setup over it and the
    # uninstaller both stop with exit code 2 and change nothing, rather than
    # leave half an install. The uninstaller runs in place (_?=) here, so
    # that its exit code is its own.
    target.install()
    holder = subprocess.Popen(["wine", args.holder, target.windows_folder + r"\Qorv.exe"], env=env(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(holder.stdout.readline().strip() == "held", "the stand-in holds the installed Qorv.exe", failures)
        code = wine(args.setup, "/S", check=False).returncode
        check(code == 2, "a setup over the running launcher ends with exit code 2 (%d)" % code, failures)
        code = wine(target.windows_folder + r"\Uninstall.exe", "/S", "_?=" + target.windows_folder,
                    check=False).returncode
        check(code == 2, "an uninstall while the launcher runs ends with exit code 2 (%d)" % code, failures)
        kept = [name for name in ("Qorv.exe", "Uninstall.exe") if os.path.isfile(os.path.join(target.folder, name))]
        check(kept == ["Qorv.exe", "Uninstall.exe"] and os.path.isfile(target.entry) and record_exists(),
              "the install is whole while the launcher runs (%s)" % kept, failures)
    finally:
        holder.stdin.close()
        holder.wait(timeout=RUN_SECONDS)
    target.uninstall()
    check(not os.path.exists(target.folder), "once the launcher has ended, the uninstaller removes it", failures)

    # A file that neither the launcher nor an upgrade made is not the
    # uninstaller's to remove.
    target.install()
    with open(os.path.join(target.folder, "notes.txt"), "wb") as f:
        f.write(b"the user's own")
    open(os.path.join(target.folder, "Qorv.exe.uTMP"), "wb").close()
    target.uninstall()
    left = sorted(os.listdir(target.folder)) if os.path.isdir(target.folder) else []
    check(left == ["notes.txt"], "a file of the user's stays, alone (left: %s)" % left, failures)
    check(not os.path.exists(target.entry), "the Start menu entry is gone again", failures)
    target.clear()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
