"""The shipped program's records under hostile values: times out of range refused over the API and a
stored bad time loaded with a warning. Usage: store_test.py [olvenk binary]."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Olvenk  # noqa: E402

QUIET = {"internet": False, "backup": {"enabled": False}}
HOSTILE = "2026-04-31T16:30:03.3+99:65"


def records(server, name):
    path = os.path.join(server.data, "db", name + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        return json.load(f)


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


if __name__ == "__main__":
    if len(sys.argv) > 1:
        os.environ["OLVENK_BINARY"] = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
