#!/usr/bin/env python3
"""One file that a download can resume, for the resumed-download tests.

Listens on loopback only; prints its port as the first line of stdout and
ends when its stdin reaches end of file, as faultserver.py does.

  /file            the file: SIZE bytes of a pattern that depends on the
                   file's version, with the ETag "v<version>". A request
                   without Range gets 200 with the whole length announced,
                   but only the first CUT bytes are sent before the
                   connection closes (when a cut is set). A request with
                   Range gets 206 with that part, unless its If-Range names
                   another version: then 200 with the whole file.
  /control?size=N&cut=M&version=V
                   sets the file for the next requests (cut 0: no cut).
  /log             the requests to /file so far, one line each: "GET" and
                   the Range header ("-" when absent) and the If-Range
                   header ("-" when absent).
"""
import argparse
import re
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from faultserver import serve

STATE = {"size": 1024, "cut": 0, "version": 1}
LOG = []
LOCK = threading.Lock()


def content(size, version):
    pattern = bytes((i * 7 + version * 13) % 251 for i in range(251))
    whole, rest = divmod(size, len(pattern))
    return pattern * whole + pattern[:rest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/control":
            q = urllib.parse.parse_qs(url.query)
            with LOCK:
                for key in ("size", "cut", "version"):
                    if key in q:
                        STATE[key] = int(q[key][0])
            self.send(200, b"ok\n")
            return
        if url.path == "/log":
            with LOCK:
                text = "".join(line + "\n" for line in LOG)
            self.send(200, text.encode())
            return
        if url.path != "/file":
            self.send(404, b"no such file\n")
            return
        with LOCK:
            size, cut, version = STATE["size"], STATE["cut"], STATE["version"]
            rng = self.headers.get("Range")
            if_range = self.headers.get("If-Range")
            LOG.append(f"GET {rng or '-'} {if_range or '-'}")
        body = content(size, version)
        etag = f'"v{version}"'
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng or "")
        if m and (if_range is None or if_range == etag):
            start = int(m.group(1))
            end = int(m.group(2)) if m.group(2) else size - 1
            if start >= size:
                self.send(416, b"", [("Content-Range", f"bytes */{size}")])
                return
            part = body[start:end + 1]
            self.send(206, part, [("ETag", etag), ("Content-Range", f"bytes {start}-{start + len(part) - 1}/{size}")])
            return
        self.send_response(200)
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if cut and cut < size:
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    serve(server)


if __name__ == "__main__":
    main()
