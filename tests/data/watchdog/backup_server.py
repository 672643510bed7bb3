#!/usr/bin/env python3
"""Stand-in for a running server in the backup command's tests: answers the health route, and the
backup route with a given status and body, recording how it was asked.

Usage: backup_server.py --port-file FILE --record FILE [--status N] [--body TEXT]
The chosen loopback port is written to the port file once the server listens. Each backup request
appends "METHOD PATH X-OLVENK=<header> body=<length>" to the record file."""
import argparse
import os
from http.server import BaseHTTPRequestHandler, HTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--body", default="")
    args = ap.parse_args()

    class Handler(BaseHTTPRequestHandler):
        def answer(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/api/health":
                self.answer(200, '{"ok":true,"version":"0.2.0","subsystems":{"http":"running"}}')
            else:
                self.answer(404, '{"error":"Not found"}')

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            with open(args.record, "a") as f:
                f.write("%s %s X-OLVENK=%s body=%d\n" % (self.command, self.path, self.headers.get("X-OLVENK"), length))
            if self.path == "/api/system/backup":
                self.answer(args.status, args.body)
            else:
                self.answer(404, '{"error":"Not found"}')

        def log_message(self, *a):
            pass

    srv = HTTPServer(("127.0.0.1", 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, args.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    main()
