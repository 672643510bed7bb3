#!/usr/bin/env python3
"""A tiny HTTP receiver for tests: records each request as one JSON line in <out>.

usage: http_receiver.py <port-file> <out-file> [status] [delay-seconds]
Writes the port it listens on (loopback, chosen by the kernel) to <port-file>, then answers every
POST with the given status (200) after the given delay (0)."""
import http.server
import json
import sys
import time

port_file, out_file = sys.argv[1], sys.argv[2]
status = int(sys.argv[3]) if len(sys.argv) > 3 else 200
delay = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("utf-8", "replace")
        with open(out_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "contentType": self.headers.get("Content-Type"),
                                "body": body}) + "\n")
        time.sleep(delay)
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
srv.serve_forever()
