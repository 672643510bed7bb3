#!/usr/bin/env python3
"""Serves a folder over HTTP on loopback for tests: file_server.py <port-file> <folder>.
Writes the chosen port to <port-file>; answers GET and HEAD (404 for missing files)."""
import functools
import http.server
import os
import sys

port_file, folder = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(port_file + ".tmp", port_file)
srv.serve_forever()
