#!/usr/bin/env python3
"""Stand-in for the server's health route in tests: answers GET /api/health in one of a few ways.

Usage: health_server.py --bind ADDR --mode MODE --port-file FILE
The chosen port is written to FILE once the server listens. Modes: ok, okfalse, 503, notjson,
array, big, redirect."""
import argparse
import json
import os
from http.server import BaseHTTPRequestHandler, HTTPServer

ANSWERS = {
    "ok": (200, json.dumps({"ok": True, "version": "0.2.0", "uptime": 5,
                            "subsystems": {"http": "running", "dhcp": "failed"}})),
    "okfalse": (200, json.dumps({"ok": False, "version": "0.2.0", "subsystems": {"http": "failed"}})),
    "503": (503, json.dumps({"error": "starting"})),
    "notjson": (200, "<html>OLVENK</html>"),
    "array": (200, "[1, 2]"),
    "big": (200, json.dumps({"ok": True, "pad": "x" * (2 << 20)})),
    "redirect": (302, ""),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--mode", default="ok")
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    status, body = ANSWERS[args.mode]

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/api/health":
                self.send_error(404)
                return
            data = body.encode()
            self.send_response(status)
            if status == 302:
                self.send_header("Location", "http://127.0.0.1:9/api/health")
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *a):
            pass

    srv = HTTPServer((args.bind, 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, args.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    main()
