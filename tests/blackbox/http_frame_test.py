#!/usr/bin/env python3
"""The HTTP frame of the shipped program against hostile clients: `olvenk serve` (the release
build) as a process on loopback, reached over raw sockets.

Usage: http_frame_test.py <olvenk program>. Exits 77 when the program is missing.
"""
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

OLVENK = sys.argv[1] if len(sys.argv) > 1 else ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Serve:
    """`olvenk serve` on a loopback port with only the web server running, in a process group
    of its own that is killed as a whole. open_files sets its descriptor limit (soft and hard)."""

    def __init__(self, open_files=None):
        self.dir = tempfile.mkdtemp(prefix=f"olvenk-http-{os.getpid()}-")
        self.port = free_port()
        os.makedirs(f"{self.dir}/data/db")
        with open(f"{self.dir}/data/db/settings.json", "w") as f:
            json.dump({"setupDone": True, "bootMode": "off", "tftp": False, "internet": False,
                       "backup": {"enabled": False, "hour": 1, "keep": 14, "dir": ""}}, f)
        with open(f"{self.dir}/config.json", "w") as f:
            json.dump({"dataDir": f"{self.dir}/data", "contentDir": f"{self.dir}/content", "httpPort": self.port,
                       "httpsPort": 0, "listenAddr": "127.0.0.1"}, f)

        def limit():
            if open_files:
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

        self.log = open(f"{self.dir}/serve.log", "w")
        self.proc = subprocess.Popen([OLVENK, "serve", "--config", f"{self.dir}/config.json"], stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=limit, start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                if request(self.port, "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").startswith(
                        b"HTTP/1.1 200"):
                    return
            except OSError:
                pass
            time.sleep(0.1)
        self.close()
        raise RuntimeError("olvenk serve did not answer")

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def read_until_close(s, timeout=10):
    """Everything the server sends until it closes; None when it keeps the connection open."""
    s.settimeout(timeout)
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk
    except socket.timeout:
        return None


def request(port, raw, body=b""):
    """One request (its head asks to close) on a fresh connection; the whole reply."""
    with connect(port) as s:
        s.sendall(raw.encode() + body)
        return read_until_close(s) or b""


def status_of(reply):
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else 0


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


class HTTPFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serve = Serve()

    @classmethod
    def tearDownClass(cls):
        cls.serve.close()

    def test_smuggling_shapes_are_refused_and_close(self):
        smuggled = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
        for coding in ("gzip", "chunked, gzip"):
            with self.subTest(coding=coding), connect(self.serve.port) as s:
                s.sendall(f"POST /api/agent/hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: {coding}\r\n\r\n"
                          f"0\r\n\r\n{smuggled}".encode())
                reply = read_until_close(s)
                self.assertIsNotNone(reply, "the connection stayed open")
                self.assertEqual(status_of(reply), 400, reply)
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, "the smuggled request was answered")

    def test_upload_cut_short_is_400(self):
        head = ("POST /api/system/bootfiles/undionly.kpxe HTTP/1.1\r\nHost: 127.0.0.1\r\nX-OLVENK: 1\r\n"
                "Content-Type: multipart/form-data; boundary=b\r\nConnection: close\r\n")
        part = b'--b\r\nContent-Disposition: form-data; name="file"; filename="undionly.kpxe"\r\n\r\n' + b"u" * 100000
        # The body ends where it says it does, but before the form's closing boundary.
        reply = request(self.serve.port, head + f"Content-Length: {len(part)}\r\n\r\n", part)
        self.assertEqual(status_of(reply), 400, reply)
        self.assertEqual(json.loads(body_of(reply)), {"error": "multipart: unexpected end of the body"})
        # The client stops sending before the announced end.
        with connect(self.serve.port) as s:
            s.sendall((head + f"Content-Length: {len(part) + 5000}\r\n\r\n").encode() + part)
            s.shutdown(socket.SHUT_WR)
            reply = read_until_close(s) or b""
        self.assertEqual(status_of(reply), 400, reply)
        # Nothing half-written was left in the boot folder.
        boot = f"{self.serve.dir}/content/boot"
        self.assertEqual([n for n in os.listdir(boot) if ".upload" in n], [])

    def test_agent_member_of_the_wrong_type_is_400(self):
        body = b'{"bootToken":5}'
        reply = request(self.serve.port, "POST /api/agent/hello HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n", body)
        self.assertEqual(status_of(reply), 400, reply)
        self.assertEqual(json.loads(body_of(reply)),
                         {"error": "The request was not valid JSON: cannot unmarshal number into field bootToken of type string"})


class OpenFiles(unittest.TestCase):
    def test_2000_idle_connections_under_a_1024_limit_leave_room_for_a_probe(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2200:
            self.skipTest("this process may not hold 2,000 connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2200), hard))
        serve = Serve(open_files=1024)
        idle = []
        try:
            for _ in range(2000):
                idle.append(connect(serve.port))
            started = time.monotonic()
            reply = request(serve.port, "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertEqual(status_of(reply), 200, reply)
            self.assertLess(time.monotonic() - started, 10)
            # The connections that waited longest made the room.
            self.assertEqual(read_until_close(idle[0], timeout=5), b"")
        finally:
            for s in idle:
                s.close()
            serve.close()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


if __name__ == "__main__":
    if not OLVENK or not os.access(OLVENK, os.X_OK):
        print(f"skipped: no program at {OLVENK!r} (make build makes it)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
