#!/usr/bin/env python3
"""Plays a download host over HTTPS on loopback for the update-check tests.

Usage: link_server.py PORTFILE LOGFILE ROOT CERT KEY

ROOT/links.json, read on every request, maps a path to its answer:
  {"/tool/latest": {"file": "tool.bin", "etag": "\\"a1\\"", "lastModified": "...",
                    "disposition": "attachment; filename=setup.exe", "status": 200}}
The body is ROOT/files/<file>; headers left out of the entry are not sent. Unknown paths
answer 404. GET and HEAD are answered; every request is logged to LOGFILE as one JSON line
with its method and path.
"""
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

portfile, logfile, root, cert, key = sys.argv[1:6]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        with lock, open(logfile, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path}) + "\n")
        try:
            with open(os.path.join(root, "links.json")) as f:
                links = json.load(f)
        except FileNotFoundError:
            links = {}
        entry = links.get(self.path)
        if entry is None:
            body = b"no such link"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command == "GET":
                self.wfile.write(body)
            return
        with open(os.path.join(root, "files", entry["file"]), "rb") as f:
            body = f.read()
        self.send_response(entry.get("status", 200))
        self.send_header("Content-Length", str(len(body)))
        for header, name in (("ETag", "etag"), ("Last-Modified", "lastModified"),
                             ("Content-Disposition", "disposition")):
            if name in entry:
                self.send_header(header, entry[name])
        self.end_headers()
        if self.command == "GET":
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
