#!/usr/bin/env python3
"""The demo portal's server: serves this folder on a loopback address.

  serve.py [--port N] [--root PAGE] [--port-file FILE]
           [--channel-version VERSION] [--program FILE]
           [--sign-key PRIVATE_KEY_FILE --release-tool QORV_RELEASE]

The portal's root URL ("/") answers with PAGE (default index.html), so a test
can make a page with frames the first page the launcher loads. Port 0 picks a
free port; the port actually bound is printed on the first line of stdout and,
with --port-file, written to FILE once the server listens. A port that another
program holds ends the server at once with status 2.

The update channel: /Version.inf announces VERSION (default 1.0.0.6, the
version the launcher is built as, so that nothing is upgraded) with one
program file, /Qorv.exe on the same host, which is FILE when given (404
otherwise). With a signing key the information file is the signed channel
that qorv-release writes for that file (digest, size, expiry, signature), as
launchers built with the partner public key require.
"""
import argparse
import errno
import functools
import http.server
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.SimpleHTTPRequestHandler):
    root_page = "index.html"
    channel_version = "1.0.0.6"
    program = None
    signed = None

    def information_file(self):
        if self.signed is not None:
            return self.signed
        host = self.headers.get("Host", "127.0.0.1")
        return (f"#version={self.channel_version}\r\n"
                f"#method=0\r\n"
                f"#url1=http://{host}/Qorv.exe\r\n"
                f"#message={{Version {self.channel_version} of the demo portal's launcher.}}\r\n").encode()

    def send_bytes(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/Version.inf":
            self.send_bytes(self.information_file(), "text/plain")
            return
        if path == "/Qorv.exe":
            if self.program is None:
                self.send_error(404)
                return
            with open(self.program, "rb") as f:
                self.send_bytes(f.read(), "application/octet-stream")
            return
        if self.path == "/" or self.path.startswith("/?"):
            self.path = "/" + self.root_page
        super().do_GET()

    def do_HEAD(self):
        if self.path == "/":
            self.path = "/" + self.root_page
        super().do_HEAD()

    def end_headers(self):
        # The launcher must see every change of the demo at once.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        sys.stderr.write("serve.py: " + (fmt % args) + "\n")


def signed_channel(a, port):
    """The channel for the bound port, written and signed by qorv-release."""
    folder = tempfile.mkdtemp(prefix="qorv-channel-")
    try:
        program = os.path.join(folder, "Qorv.exe")
        if a.program:
            shutil.copyfile(a.program, program)
        else:
            open(program, "wb").close()
        out = os.path.join(folder, "Version.inf")
        subprocess.run([a.release_tool, "write", "--key", a.sign_key,
                        "--base-url", f"http://127.0.0.1:{port}",
                        "--version", a.channel_version,
                        "--date", datetime.date.today().strftime("%m/%d/%Y"),
                        "--method", "0",
                        "--message", f"Version {a.channel_version} of the demo portal's launcher.",
                        "-o", out, program], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=8731)
    p.add_argument("--root", default="index.html")
    p.add_argument("--port-file")
    p.add_argument("--channel-version", default="1.0.0.6")
    p.add_argument("--program")
    p.add_argument("--sign-key")
    p.add_argument("--release-tool")
    a = p.parse_args()
    if bool(a.sign_key) != bool(a.release_tool):
        sys.exit("serve.py: --sign-key and --release-tool go together")
    if "/" in a.root or a.root.startswith(".") or not os.path.isfile(os.path.join(HERE, a.root)):
        sys.exit(f"serve.py: no page {a.root!r} in {HERE}")
    Handler.root_page = a.root
    Handler.channel_version = a.channel_version
    Handler.program = os.path.abspath(a.program) if a.program else None
    handler = functools.partial(Handler, directory=HERE)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), handler)
    except OSError as e:
        # Never serve beside another program: a launcher would fetch that
        # program's files while this one claims to offer the demo's.
        if e.errno == errno.EADDRINUSE:
            sys.stderr.write(f"serve.py: port {a.port} of 127.0.0.1 is taken by another program\n")
            sys.exit(2)
        raise
    port = server.server_address[1]
    if a.sign_key:
        Handler.signed = signed_channel(a, port)
    print(port, flush=True)
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
