"""The shipped program's records under hostile values, a full disk and SIGKILL: times out of range
refused over the API and a stored bad time loaded with a warning; the data folder on a small tmpfs
filled until a change is refused with 507, then freed, with every accepted change on disk; SIGKILL
at random moments of a write loop, with no acknowledged change older than one flusher period lost.
Usage: store_test.py [olvenk binary]."""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import TOP, Olvenk, wait_for  # noqa: E402

# As root the suite runs in a mount namespace of its own, so the tmpfs it mounts over a data folder
# is seen by this process and the servers it starts, and by nothing else on the machine.
MOUNTS_ENV = "OLVENK_STORE_TEST_PRIVATE_MOUNTS"
if os.geteuid() == 0 and not os.environ.get(MOUNTS_ENV) and shutil.which("unshare"):
    os.environ[MOUNTS_ENV] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)
PRIVATE_MOUNTS = os.environ.get(MOUNTS_ENV) == "1"

QUIET = {"internet": False, "backup": {"enabled": False}}
FLUSH_PERIOD = 0.4
HOSTILE = "2026-04-31T16:30:03.3+99:65"


def records(server, name):
    path = os.path.join(server.data, "db", name + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        return json.load(f)


def mount_tmpfs(folder, size):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0750" % size, "tmpfs", folder], check=True)


def fill(folder):
    """Writes a file into folder until the volume is full; returns its path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        block = b"\0" * (64 << 10)
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        # What is left below one block.
        try:
            while True:
                f.write(b"\0" * 512)
        except OSError:
            pass
    return path


class HostileTimes(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="olvenk-store-times-")
        self.server = Olvenk(os.path.join(self.work, "server"), settings=QUIET)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_times_out_of_range_are_refused_naming_the_field(self):
        s = self.server.start()
        cases = [("/api/apps", {"name": "x", "lastChecked": HOSTILE}, "lastChecked", "day out of range"),
                 ("/api/drivers", {"manufacturer": "Dell", "model": "x", "lastChecked": HOSTILE}, "lastChecked",
                  "day out of range"),
                 ("/api/apps", {"name": "x", "lastChecked": "2026-04-30T16:30:03+24:00"}, "lastChecked",
                  "offset out of range"),
                 ("/api/apps", {"name": "x", "versions": [{"id": "v", "added": "2026-04-30T16:30:03-05:60"}]},
                  "versions[0].added", "offset out of range"),
                 ("/api/drivers", {"manufacturer": "HP", "model": "y", "created": "2023-02-29T00:00:00Z"}, "created",
                  "day out of range")]
        for path, body, field, why in cases:
            r = s.request("POST", path, body)
            self.assertEqual(r.status, 400, (path, body, r.text))
            error = r.json()["error"]
            self.assertIn("field %s: parsing time" % field, error)
            self.assertTrue(error.endswith(why), error)
        self.assertEqual(s.call("GET", "/api/apps"), [])
        self.assertEqual(s.call("GET", "/api/drivers")["packs"], [])
        # The same app with a time in range is taken and written as it was given.
        app = s.call("POST", "/api/apps", {"name": "x", "lastChecked": "2026-04-30T16:30:03.3+23:59"})
        self.assertEqual(app["lastChecked"], "2026-04-30T16:30:03.3+23:59")
        self.assertEqual(s.stop(), 0)
        self.assertEqual([a["lastChecked"] for a in records(s, "apps")], ["2026-04-30T16:30:03.3+23:59"])

    def test_a_stored_bad_time_is_loaded_as_zero_with_a_warning(self):
        s = self.server
        db = os.path.join(s.data, "db")
        os.makedirs(db)
        # What an earlier version wrote for the hostile time above, beside a sound record.
        with open(os.path.join(db, "apps.json"), "w") as f:
            json.dump([{"id": "badtimeapp23", "name": "Broken", "lastChecked": "2026-05-01T16:30:03.3+:0:05",
                        "created": "2026-04-01T10:00:00+02:00"},
                       {"id": "goodtimeapp2", "name": "Fine", "lastChecked": "2026-04-01T10:00:00Z"}], f)
        doctor = subprocess.run([s.binary, "doctor", "--config", self._config()], capture_output=True, text=True)
        self.assertIn("[WARN] Records                apps.json: record badtimeapp23: field lastChecked: parsing time "
                      "\"2026-05-01T16:30:03.3+:0:05\": not RFC 3339; the server loads it as its zero value\n",
                      doctor.stdout)
        self.assertIn("[OK  ] Data files             readable\n", doctor.stdout)

        s.start()
        broken = s.call("GET", "/api/apps/badtimeapp23")["app"]
        self.assertEqual(broken["lastChecked"], "0001-01-01T00:00:00Z")
        self.assertEqual(broken["created"], "2026-04-01T10:00:00+02:00")
        self.assertEqual(s.call("GET", "/api/apps/goodtimeapp2")["app"]["lastChecked"], "2026-04-01T10:00:00Z")
        warning = ("%s/apps.json: record badtimeapp23: field lastChecked: parsing time \"2026-05-01T16:30:03.3+:0:05\": "
                   "not RFC 3339; it was reset to its zero value" % db)
        self.assertEqual(s.log().count(warning), 1, s.log())

    def _config(self):
        with open(os.path.join(self.server.folder, "config.json"), "w") as f:
            json.dump(self.server.config, f)
        return os.path.join(self.server.folder, "config.json")


@unittest.skipUnless(PRIVATE_MOUNTS, "mounting a tmpfs for the data folder needs root and unshare")
class FullDataFolder(unittest.TestCase):
    """The data folder on a 4 MiB tmpfs that the test fills and frees."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="olvenk-store-full-")
        self.server = Olvenk(os.path.join(self.work, "server"), settings=QUIET)
        mount_tmpfs(self.server.data, "4m")

    def tearDown(self):
        self.server.stop()
        subprocess.run(["umount", self.server.data], check=False)
        shutil.rmtree(self.work, ignore_errors=True)

    def create_clients_until_refused(self, s, prefix, accepted):
        """Creates clients until one is refused; returns the refusal."""
        for i in range(200):
            r = s.request("POST", "/api/clients", {"name": "%s %d" % (prefix, i)})
            if r.status == 200:
                accepted.add(r.json()["name"])
                time.sleep(0.05)
                continue
            return r, "%s %d" % (prefix, i)
        self.fail("no change was refused on a full data folder")

    def test_a_full_folder_refuses_changes_and_everything_accepted_is_written_when_space_returns(self):
        s = self.server.start()
        accepted = set()
        for i in range(3):
            accepted.add(s.call("POST", "/api/clients", {"name": "Before %d" % i})["name"])

        filler = fill(s.data)
        refusal, refused_name = self.create_clients_until_refused(s, "Full", accepted)
        self.assertEqual(refusal.status, 507, refusal.text)
        self.assertEqual(refusal.json(), {"error": "The data folder is full: records cannot be saved"})
        # Refused before it was applied: the client is nowhere, also not in memory.
        names = {c["name"] for c in s.call("GET", "/api/clients")}
        self.assertNotIn(refused_name, names)
        self.assertEqual(names, accepted)
        self.assertEqual(s.request("PUT", "/api/clients/" + s.call("GET", "/api/clients")[0]["id"],
                                   {"name": "Renamed"}).status, 507)

        # At once a failed health check with its incident, not five minutes later.
        def failing():
            system = s.call("GET", "/api/system")
            check = next((c for c in system["checks"] if c["key"] == "storage"), None)
            incident = next((i for i in system["incidents"] if i["message"].startswith("Records cannot be saved: ")),
                            None)
            return check if check and check["status"] == "fail" and incident else None
        check = wait_for(failing, "the storage check to fail", timeout=10)
        self.assertTrue(check["message"].startswith("Records cannot be saved: "), check)
        self.assertIn("no space left on device", check["message"])

        time.sleep(3 * FLUSH_PERIOD)  # more failed flushes: told once
        self.assertEqual(s.output().count("records cannot be saved:"), 1, s.output())

        os.remove(filler)
        wait_for(lambda: s.request("POST", "/api/clients", {"name": "After 0"}).status == 200, "changes to be taken again",
                 timeout=10)
        accepted.add("After 0")
        for i in range(1, 4):
            accepted.add(s.call("POST", "/api/clients", {"name": "After %d" % i})["name"])
        wait_for(lambda: "records are saved again" in s.output(), "the recovery in the log", timeout=10)
        self.assertEqual(s.output().count("records are saved again"), 1)
        wait_for(lambda: next(c for c in s.call("GET", "/api/system")["checks"] if c["key"] == "storage")["status"] == "ok",
                 "the storage check to recover", timeout=10)

        self.assertEqual(s.stop(), 0)
        self.assertEqual({c["name"] for c in records(s, "clients")}, accepted)

    def test_a_stop_that_cannot_save_exits_with_an_error(self):
        s = self.server.start()
        s.call("POST", "/api/clients", {"name": "Kept"})
        wait_for(lambda: records(s, "clients"), "the first client on disk", timeout=5)
        filler = fill(s.data)
        refusal, _ = self.create_clients_until_refused(s, "Full", set())
        self.assertEqual(refusal.status, 507)
        code = s.stop()
        self.assertNotEqual(code, 0)
        self.assertIn("Error: records were not saved at stop: ", s.output())
        os.remove(filler)
        self.assertIn("Kept", {c["name"] for c in records(s, "clients")})


class KilledWhileWriting(unittest.TestCase):
    """SIGKILL at random moments of a loop of client creations, 20 rounds, while a large table (30 MB of
    ISO records, as a flood of boot-menu devices once made one) changes too, so every flush takes a
    while. The flusher beats every 400 ms from its start: a change is on disk one period after it was
    acknowledged, plus the moment the small clients table takes to write. A flusher that waited 400 ms
    after each flush would lose changes up to a period plus a whole flush old."""

    ROUNDS = 20
    # Writing and renaming the clients table after its tick, on a loaded machine.
    WRITE_ALLOWANCE = 0.05
    LARGE_TABLE = 100000

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="olvenk-store-kill-")
        self.server = Olvenk(os.path.join(self.work, "server"), settings=QUIET)
        if PRIVATE_MOUNTS:
            # Syncs cost nothing on tmpfs, so the allowance covers only the work itself; a SIGKILL keeps
            # what was renamed into place on any file system alike.
            mount_tmpfs(self.server.data, "1g")
        db = os.path.join(self.server.data, "db")
        os.makedirs(db, exist_ok=True)
        with open(os.path.join(db, "isos.json"), "w") as f:
            json.dump([{"id": "iso%010d" % i, "name": "Windows 11 24H2 lab copy %d %s" % (i, "x" * 150),
                        "fileName": "w%d.iso" % i, "size": 6 << 30, "kind": "windows", "showInMenu": False,
                        "added": "2026-01-01T00:00:00Z"} for i in range(self.LARGE_TABLE)], f, separators=(",", ":"))

    def tearDown(self):
        self.server.stop()
        if PRIVATE_MOUNTS:
            subprocess.run(["umount", self.server.data], check=False)
        shutil.rmtree(self.work, ignore_errors=True)

    def test_no_acknowledged_change_older_than_a_flush_period_is_lost(self):
        s = self.server
        rng = random.Random(23)
        lost = []
        previous = None  # (acknowledged, killed_at) of the round before
        for round_ in range(self.ROUNDS + 1):
            s.start()
            if previous:
                self.check_round(s, *previous, lost)
            if round_ == self.ROUNDS:
                break
            acknowledged = []  # (name, monotonic time of the 200)
            stop = threading.Event()

            def create(prefix="r%d" % round_):
                i = 0
                while not stop.is_set():
                    try:
                        r = s.request("POST", "/api/clients", {"name": "%s-%d" % (prefix, i)}, timeout=5)
                    except Exception:
                        return  # the server is gone
                    if r.status == 200:
                        acknowledged.append((r.json()["name"], time.monotonic()))
                    i += 1

            def rename():
                i = 0
                while not stop.is_set():
                    try:
                        s.request("PUT", "/api/isos/iso0000000007", {"name": "renamed %d" % i}, timeout=5)
                    except Exception:
                        return
                    i += 1

            writers = [threading.Thread(target=create), threading.Thread(target=rename)]
            for w in writers:
                w.start()
            time.sleep(0.6 + rng.random() * 0.9)
            killed_at = time.monotonic()
            os.killpg(s.proc.pid, signal.SIGKILL)
            s.proc.wait()
            stop.set()
            for w in writers:
                w.join()
            s.stop()
            self.assertGreater(len(acknowledged), 10, "round %d wrote almost nothing" % round_)
            previous = (acknowledged, killed_at)
        self.assertEqual(lost, [], "acknowledged changes (name, age in ms) lost at SIGKILL")

    def check_round(self, s, acknowledged, killed_at, lost):
        present = {c["name"] for c in s.call("GET", "/api/clients")}
        for name, at in acknowledged:
            age = killed_at - at
            if age > FLUSH_PERIOD + self.WRITE_ALLOWANCE and name not in present:
                lost.append((name, round(age * 1000)))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        os.environ["OLVENK_BINARY"] = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
