#!/usr/bin/env python3
"""qorv-check.exe --download of a signed channel under Wine: every file
arrives byte for byte; a channel whose information file was altered after
signing, or whose file differs from what was signed, is refused. The
channel is made and signed by qorv-release.exe, also under Wine, with a key
pair of its own; a plain HTTP server on loopback serves it.

  check_download_test.py --check qorv-check.exe --release qorv-release.exe
"""

import argparse
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading


def wine(program, *args, timeout=120):
    done = subprocess.run(["wine", program] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return done.returncode, out, err


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--release", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qorv-wine-check-")
    served = os.path.join(work, "served")
    os.makedirs(os.path.join(served, "release"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=served))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    failures = []

    def expect(what, condition, detail=""):
        print("%-60s %s" % (what, "ok" if condition else "FAILED"))
        if not condition:
            failures.append(what)
            if detail:
                print("  " + detail.replace("\n", "\n  "))

    try:
        key = os.path.join(work, "channel.key")
        code, out, err = wine(args.release, "keygen", key)
        expect("qorv-release.exe keygen makes a key pair", code == 0 and os.path.exists(key + ".pub"), out + err)
        # Files of several sizes: empty, one block, many blocks, and text.
        files = {"empty.dat": b"", "small.txt": b"portal notes\r\n" * 3,
                 "data.bin": bytes((i * 7 + i // 251) % 256 for i in range(700000))}
        names = []
        for name, body in files.items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(body)
            shutil.copy(path, os.path.join(served, "release", name))
            names.append(path)
        info = os.path.join(served, "info.txt")
        code, out, err = wine(args.release, "write", "--key", key, "--base-url", base + "/release",
                              "--version", "1.0.0.7", "--date", "12/01/2026", "--published", "1.0.0.6",
                              "-o", info, *names)
        expect("qorv-release.exe write signs the channel", code == 0 and os.path.exists(info), out + err)

        target = os.path.join(work, "download")
        os.makedirs(target)
        code, out, err = wine(args.check, base + "/info.txt", "--key", key + ".pub", "--by-number", "1.0.0.6",
                              "--download", target)
        expect("qorv-check.exe --download reports every file", code == 0, out + err)
        for name in files:
            # A download stays pending beside the program until the applier.
            arrived = os.path.join(target, name + ".uTMP")
            expect("%s arrives byte for byte" % name,
                   os.path.exists(arrived) and digest(arrived) == digest(os.path.join(work, name)),
                   "present" if os.path.exists(arrived) else "missing")

        # The information file altered after signing: one size changed.
        with open(info, "rb") as f:
            signed = f.read()
        tampered = signed.replace(b"700000", b"700001", 1)
        expect("the tampered copy differs from the signed one", tampered != signed)
        with open(os.path.join(served, "tampered.txt"), "wb") as f:
            f.write(tampered)
        target2 = os.path.join(work, "download2")
        os.makedirs(target2)
        code, out, err = wine(args.check, base + "/tampered.txt", "--key", key + ".pub", "--by-number", "1.0.0.6",
                              "--download", target2)
        expect("a tampered information file is refused", code == 2 and not os.listdir(target2), out + err)

        # A file that differs from the signed one never stays.
        with open(os.path.join(served, "release", "small.txt"), "wb") as f:
            f.write(b"portal notes\r\n" * 2 + b"altered notes\r\n")
        target3 = os.path.join(work, "download3")
        os.makedirs(target3)
        code, out, err = wine(args.check, base + "/info.txt", "--key", key + ".pub", "--by-number", "1.0.0.6",
                              "--download", target3)
        expect("a file that differs from the signed one is lost", code == 1, out + err)
        expect("and is not kept", not os.path.exists(os.path.join(target3, "small.txt.uTMP")),
               ", ".join(os.listdir(target3)))
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
