#!/usr/bin/env python3
"""Plays the code-hosting service and plain download hosts on loopback for the feed tests.

Usage: feed_server.py PORTFILE LOGFILE ROOT [HOST]

ROOT/repo/<letter>/<Publisher>/<Package>/<version>/<files> is the manifests folder, served
through the contents API (a JSON listing of a folder) and as raw files. ROOT/control.json,
read on every request, may set {"status": {"<path>": code}} to answer a path with a bare
status, {"body": {"<path>": text}} to answer it with a text, and {"redirect": {"<path>": url}}.
Other paths: /files/<name> (ETag, Last-Modified; HEAD too), /redirect?to=URL (302),
/disposition?cd=TEXT (a file with that Content-Disposition), /bytes?n=N (N bytes), /stall
(head, then nothing), /silent (nothing at all), /chunked (no length). Every request is logged
to LOGFILE as one JSON line with method, raw path and headers (names in lower case).
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

portfile, logfile, root = sys.argv[1], sys.argv[2], sys.argv[3]
host = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
API = "/repos/microsoft/winget-pkgs/contents/manifests"
RAW = "/microsoft/winget-pkgs/master/manifests"
lock = threading.Lock()


def control():
    try:
        with open(os.path.join(root, "control.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=None, send_body=True):
        self.send_response(code)
        headers = dict(headers or {})
        headers.setdefault("Content-Length", str(len(body)))
        for k, v in headers.items():
            if v is not None:
                self.send_header(k, v)
        self.end_headers()
        if send_body and self.command != "HEAD":
            self.wfile.write(body)

    def record(self):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with lock, open(logfile, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query)
        ctl = control()
        if url.path in ctl.get("status", {}):
            return self.reply(ctl["status"][url.path], b'{"message":"overridden"}')
        if url.path in ctl.get("body", {}):
            return self.reply(200, ctl["body"][url.path].encode())
        if url.path in ctl.get("redirect", {}):
            return self.reply(302, headers={"Location": ctl["redirect"][url.path]})
        if path.startswith(API + "/"):
            return self.listing(path[len(API) + 1:])
        if path.startswith(RAW + "/"):
            return self.raw(path[len(RAW) + 1:])
        if path.startswith("/files/"):
            full = os.path.join(root, "files", os.path.basename(path))
            if not os.path.isfile(full):
                return self.reply(404, b"no such file")
            with open(full, "rb") as f:
                data = f.read()
            return self.reply(200, data, {"ETag": '"etag-%d"' % len(data),
                                          "Last-Modified": "Tue, 02 Jan 2024 03:04:05 GMT"})
        if path == "/redirect":
            return self.reply(302, headers={"Location": query["to"][0]})
        if path == "/disposition":
            return self.reply(200, b"MZ", {"Content-Disposition": query["cd"][0]})
        if path == "/bytes":
            n = int(query["n"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            if self.command == "HEAD":
                return
            chunk = b"0123456789abcdef" * 4096
            try:
                while n > 0:
                    piece = chunk[:n]
                    self.wfile.write(piece)
                    n -= len(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(30)
            return
        if path == "/silent":
            time.sleep(30)
            return
        if path == "/chunked":
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
            return
        return self.reply(404, b"unknown path")

    def listing(self, rel):
        folder = os.path.join(root, "repo", rel)
        if not os.path.isdir(folder):
            return self.reply(404, b'{"message":"Not Found","documentation_url":"https://docs.github.com"}',
                              {"Content-Type": "application/json"})
        entries = []
        for name in sorted(os.listdir(folder)):
            full = os.path.join(folder, name)
            isdir = os.path.isdir(full)
            entries.append({"name": name, "path": "manifests/" + rel + "/" + name,
                            "type": "dir" if isdir else "file",
                            "size": 0 if isdir else os.path.getsize(full),
                            "download_url": None if isdir else "https://raw.example/" + rel + "/" + name})
        self.reply(200, json.dumps(entries).encode(), {"Content-Type": "application/json"})

    def raw(self, rel):
        full = os.path.join(root, "repo", rel)
        if not os.path.isfile(full):
            return self.reply(404, b"404: Not Found")
        with open(full, "rb") as f:
            self.reply(200, f.read(), {"Content-Type": "text/plain; charset=utf-8"})


server = ThreadingHTTPServer((host, 0), Handler)
server.daemon_threads = True
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
