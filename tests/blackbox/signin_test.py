"""Sign-in against the shipped program: 100 wrong passwords at once from one address get no more
guesses than five in a row, and many addresses failing at once share one allowance.
Usage: signin_test.py [olvenk binary]."""

import http.client
import json
import os
import shutil
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Olvenk  # noqa: E402

PASSWORD = "bench-secret-1"


def sign_in(server, password, source="127.0.0.1"):
    """POST /api/auth/login from the source address (any 127.x address is this machine's); returns
    the status and the reply, and keeps a session cookie it sets on the server object."""
    conn = http.client.HTTPConnection("127.0.0.1", server.http_port, timeout=120, source_address=(source, 0))
    try:
        conn.request("POST", "/api/auth/login", json.dumps({"password": password}),
                     {"Content-Type": "application/json", "X-OLVENK": "1"})
        r = conn.getresponse()
        if r.getheader("Set-Cookie"):
            server.cookie = r.getheader("Set-Cookie").split(";")[0]
        return r.status, json.loads(r.read() or b"null")
    finally:
        conn.close()


def at_once(calls):
    """Runs the calls in parallel, released together; returns their results in order."""
    results = [None] * len(calls)
    start = threading.Barrier(len(calls))

    def run(i):
        start.wait()
        try:
            results[i] = calls[i]()
        except Exception as e:  # noqa: BLE001 - reported as the result
            results[i] = (0, repr(e))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class SignIn(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="olvenk-signin-")
        self.server = Olvenk(self.work).start()
        self.server.call("POST", "/api/settings/password", {"password": PASSWORD})

    def tearDown(self):
        code = self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(code, 0)

    def test_a_burst_from_one_address_gets_five_guesses(self):
        results = at_once([lambda: sign_in(self.server, "wrong-%d" % i) for i in range(100)])
        statuses = [r[0] for r in results]
        self.assertEqual(statuses.count(401), 5, statuses)
        self.assertEqual(statuses.count(429), 95, statuses)
        self.assertTrue(all(r[1]["error"].startswith("Too many attempts. Try again in ") for r in results if r[0] == 429))
        # Locked even with the right password; another address is not.
        self.assertEqual(sign_in(self.server, PASSWORD)[0], 429)
        self.assertEqual(sign_in(self.server, PASSWORD, source="127.0.0.2"), (200, {"signedIn": True}))
        audit = self.server.request("GET", "/api/audit", headers={"Cookie": self.server.cookie}).json()
        failed = [e for e in audit if e["action"] == "sign-in failed"]
        self.assertEqual(len(failed), 5)

    def test_many_addresses_failing_at_once_are_slowed(self):
        results = at_once([lambda i=i: sign_in(self.server, "wrong", source="127.0.1.%d" % (i + 1)) for i in range(40)])
        statuses = [r[0] for r in results]
        # 20 at once, and the odd one more that came back while they were checked.
        self.assertGreaterEqual(statuses.count(401), 20, statuses)
        self.assertLessEqual(statuses.count(401), 22, statuses)
        self.assertEqual(statuses.count(401) + statuses.count(429), 40, results)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        os.environ["OLVENK_BINARY"] = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
