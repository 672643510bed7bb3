"""The shipped program against the outside services it talks to, all of them fakes on a lab mirror
that the bootstrap file's "outbound" object names: wimboot on first start, a starter application
checked and downloaded into a deployment's first-boot plan, the three driver catalogs with a Dell
pack added by hand and another fetched at check-in, notifications to a webhook, and every outside
service down. Usage: outbound_test.py [olvenk binary]."""

import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from fakes import LabMirror, TunnelProxy  # noqa: E402
from harness import TOP, Agent, Olvenk, make_media, wait_for  # noqa: E402

FIXTURES = os.environ.get("OLVENK_FIXTURES", os.path.join(TOP, "tests/data/fixtures"))


def sha256(b):
    return hashlib.sha256(b).hexdigest()


class ThroughTheMirror(unittest.TestCase):
    """One server for the whole class; the steps run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="olvenk-outbound-")
        cls.mirror = LabMirror(os.path.join(cls.work, "mirror"), FIXTURES)
        cls.wimboot = cls.mirror.publish_wimboot()
        cls.installers = cls.mirror.publish_winget("7zip.7zip")
        cls.packs = cls.mirror.publish_catalogs(packs=2)
        cls.iso = make_media(os.path.join(cls.work, "media"))
        # Everything leaves through a proxy, as behind an MSP's inspecting firewall.
        cls.proxy = TunnelProxy()
        outbound = dict(cls.mirror.outbound(), proxy=cls.proxy.url)
        cls.server = Olvenk(os.path.join(cls.work, "server"), outbound=outbound).start()
        cls.started = time.monotonic()

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        assert code == 0, "olvenk serve ended with status %s" % code

    # ---- start ----

    def test_10_first_start_downloads_wimboot_and_sees_its_listeners(self):
        s = self.server
        job = wait_for(lambda: next(iter(s.jobs_of("wimboot")), None), "the wimboot download job")
        job = s.finished_job(job)
        self.assertEqual(job["status"], "done", job["message"])
        self.assertEqual(s.get("/boot/files/wimboot").body, self.wimboot)
        view = s.call("GET", "/api/settings")
        boot = {f["name"]: f for f in view["bootFiles"]}
        self.assertTrue(boot["wimboot"]["present"])
        # The firewall list names the hosts really used.
        self.assertIn("127.0.0.1", view["allowlist"])
        # The first health run lists the web listener, not only the one five minutes later.
        checks = wait_for(lambda: [c for c in s.call("GET", "/api/system")["checks"]
                                   if c["name"].startswith("Web and boot server")], "the web server's health check",
                          timeout=20)
        self.assertEqual(checks[0]["status"], "ok")
        self.assertLess(time.monotonic() - self.started, 60)

    # ---- applications ----

    def test_20_starter_application_is_checked_and_downloaded_into_production(self):
        s = self.server
        starter = {e["key"]: e for e in s.call("GET", "/api/catalog/starter")}
        self.assertEqual(starter["7zip"]["wingetId"], "7zip.7zip")
        app = s.call("POST", "/api/catalog/starter/7zip")
        job = wait_for(lambda: next((j for j in s.jobs_of("app-check") if j["ref"] == app["id"]), None), "the check")
        job = s.finished_job(job)
        self.assertEqual(job["status"], "done", job["message"])
        app = s.call("GET", "/api/apps/" + app["id"])["app"]
        self.assertEqual(app["checkStatus"], "Downloaded 26.01 to Production")
        prod = next(v for v in app["versions"] if v["id"] == app["productionId"])
        self.assertEqual(prod["version"], "26.01")
        # One of the x64 installers the mirror serves for 26.01, byte for byte.
        name, x64 = next((n, b) for n, b in self.installers.items() if sha256(b) == prod["sha256"])
        self.assertTrue(name.startswith("7zip.7zip-26.01-") and "x64" in name, name)
        self.assertEqual(prod["size"], len(x64))
        type(self).app = app
        type(self).installer = x64

    def test_21_a_check_of_an_up_to_date_application_says_so(self):
        s = self.server
        job = s.finished_job(s.call("POST", "/api/apps/%s/check" % self.app["id"]))
        self.assertEqual(job["status"], "done", job["message"])
        self.assertEqual(job["message"], "Already have 26.01")
        self.assertEqual(s.call("GET", "/api/apps/" + self.app["id"])["app"]["checkStatus"], "Up to date")

    # ---- driver catalogs and packs ----

    def test_30_catalog_refresh_search_and_a_pack_added_by_hand(self):
        s = self.server
        # The lab's Windows image is Windows 10: its packs are the ones to fetch.
        settings = s.call("GET", "/api/settings")["settings"]
        settings["driverOs"] = "win10"
        s.call("PUT", "/api/settings", settings)
        job = s.finished_job(s.call("POST", "/api/drivers/catalog/refresh"), timeout=300)
        self.assertEqual(job["status"], "done", job["message"])
        catalogs = {c["vendor"]: c for c in s.call("GET", "/api/drivers")["catalogs"]}
        for vendor in ("dell", "hp", "lenovo"):
            self.assertGreater(catalogs[vendor]["models"], 0, vendor)
        name, system_id, pack = self.packs[0]
        found = s.call("GET", "/api/drivers/catalog?vendor=dell&os=win10&q=" + name.replace(" ", "+"))
        entry = next(f["entry"] for f in found if system_id in f["entry"]["matchKeys"])
        added = s.call("POST", "/api/drivers/catalog/add", {"keys": [entry["key"]]})
        self.assertEqual(added["added"], [entry["model"]])
        p = next(p for p in s.call("GET", "/api/drivers")["packs"] if p["catalogKey"] == entry["key"])
        job = wait_for(lambda: next((j for j in s.jobs_of("driver-download") if j["ref"] == p["id"]), None),
                       "the pack download")
        job = s.finished_job(job)
        self.assertEqual(job["status"], "done", job["message"])
        p = next(p for p in s.call("GET", "/api/drivers")["packs"] if p["catalogKey"] == entry["key"])
        version = next(v for v in p["versions"] if v["id"] == p["productionId"])
        self.assertEqual((version["sha256"], version["size"]), (sha256(pack), len(pack)))
        self.assertTrue(p["extractCmd"], p)
        type(self).pack = p

    # ---- a machine on the bench ----

    def test_40_a_checked_in_machine_gets_the_pack_and_the_installer(self):
        s = self.server
        image = s.import_iso(self.iso)
        client = s.call("POST", "/api/clients", {"name": "Smith & Sons", "code": "SMI", "namingPattern": "SMI-{SERIAL}"})
        build = s.call("POST", "/api/builds", {"name": "Standard", "clientId": client["id"], "imageId": image["id"],
                                               "editionIndex": 1, "apps": [self.app["id"]], "drivers": "auto"})["build"]
        name, system_id, pack = self.packs[0]
        agent = Agent(s, "52:54:00:12:34:01", serial="LAB0001", manufacturer="Dell Inc.", model=name, sku=system_id)
        agent.hello()
        s.call("POST", "/api/deployments/%s/assign" % agent.deployment_id,
               {"clientId": client["id"], "buildId": build["id"]})
        plan = wait_for(lambda: (lambda p: p if p["status"] == "ready" else None)(agent.session()), "a ready plan")
        self.assertEqual(plan["drivers"]["sha256"], sha256(pack), plan)
        agent.progress("partition", "running", status="running")
        agent.progress("setup", "done", status="running")
        fb = agent.firstboot()
        item = next(a for a in fb["apps"] if a["id"] == self.app["id"])
        self.assertEqual((item["file"]["sha256"], item["file"]["size"]), (sha256(self.installer), len(self.installer)))
        blob = s.request("GET", item["file"]["url"].replace(s.base, ""), headers={"Authorization": "Bearer " + agent.token})
        self.assertEqual(blob.status, 200)
        self.assertEqual(blob.body, self.installer)
        type(self).client, type(self).build, type(self).agent = client, build, agent

    def test_41_automatic_fetch_picks_the_pack_of_an_unknown_model(self):
        s = self.server
        name, system_id, pack = self.packs[1]
        Agent(s, "52:54:00:12:34:02", serial="LAB0002", manufacturer="Dell Inc.", model=name, sku=system_id).hello()
        p = wait_for(lambda: next((p for p in s.call("GET", "/api/drivers")["packs"]
                                   if system_id in p["matchKeys"] and p["productionId"]), None),
                     "the automatically fetched pack", timeout=120)
        version = next(v for v in p["versions"] if v["id"] == p["productionId"])
        self.assertEqual(version["sha256"], sha256(pack))
        self.assertIn("auto-fetching drivers for Dell Inc. %s" % name, s.log())

    # ---- notifications ----

    def test_50_a_done_and_a_failed_deployment_each_post_one_notification(self):
        s = self.server
        settings = s.call("GET", "/api/settings")["settings"]
        settings["notify"].update(webhookUrl=self.mirror.base + "/hooks/lab", onDone=True, onFail=True)
        s.call("PUT", "/api/settings", settings)
        self.mirror.take_posts()
        self.agent.complete(success=True, windowsBuild="26100")
        other = Agent(s, "52:54:00:12:34:03", serial="LAB0003", manufacturer="Dell Inc.", model="Unknown")
        other.hello()
        s.call("POST", "/api/deployments/%s/assign" % other.deployment_id,
               {"clientId": self.client["id"], "buildId": self.build["id"]})
        other.progress("image", "failed", status="failed", message="DISM failed with exit code 2")
        posts = wait_for(lambda: (lambda p: p if len(p) >= 2 else None)(self.posts), "two notifications", timeout=30)
        time.sleep(1)  # nothing else arrives
        posts = self.posts
        self.assertEqual(len(posts), 2, posts)
        bodies = sorted((json.loads(p["body"]) for p in posts), key=lambda b: b["event"])
        self.assertEqual([b["event"] for b in bodies], ["deployment.done", "deployment.failed"])
        self.assertEqual(bodies[0]["deployment"]["id"], self.agent.deployment_id)
        self.assertEqual(bodies[1]["deployment"]["id"], other.deployment_id)
        self.assertEqual(bodies[1]["deployment"]["status"], "failed")
        for p in posts:
            self.assertEqual(p["path"], "/hooks/lab")
            self.assertTrue(p["type"].startswith("application/json"))
        # Every request so far, the notifications too, went through the proxy.
        mirror = self.mirror.base.split("://", 1)[1]
        self.assertEqual(set(self.proxy.seen()), {mirror})
        self.assertGreaterEqual(len(self.proxy.seen()), 6)

    @property
    def posts(self):
        if not hasattr(type(self), "_posts"):
            type(self)._posts = []
        type(self)._posts.extend(self.mirror.take_posts())
        return type(self)._posts

    # ---- every outside service down ----

    def test_90_every_outside_service_down(self):
        s = self.server
        self.mirror.down()
        t0 = time.monotonic()
        check = s.finished_job(s.call("POST", "/api/apps/%s/check" % self.app["id"]), timeout=60)
        self.assertEqual(check["status"], "failed")
        self.assertTrue(check["message"].startswith("Check failed: "), check["message"])
        self.assertTrue(s.call("GET", "/api/apps/" + self.app["id"])["app"]["checkStatus"].startswith("Check failed: "))
        refresh = s.finished_job(s.call("POST", "/api/drivers/catalog/refresh"), timeout=60)
        self.assertEqual(refresh["status"], "failed")
        parts = refresh["message"].split("; ")
        self.assertEqual([p.split(": ", 1)[0] for p in parts], ["dell", "hp", "lenovo"], refresh["message"])
        # The loaded catalogs stay as they were.
        self.assertGreater({c["vendor"]: c for c in s.call("GET", "/api/drivers")["catalogs"]}["dell"]["models"], 0)
        # A notification that cannot be delivered is logged with the address cut short.
        s.call("POST", "/api/settings/test-notification")
        wait_for(lambda: "notification to %s/\u2026 failed" % self.mirror.base in s.log(), "the failed notification")
        self.assertNotIn("/hooks/lab", s.log())
        self.assertLess(time.monotonic() - t0, 60, "the failures took too long")
        # The server still answers at once.
        t1 = time.monotonic()
        self.assertEqual(s.get("/api/health").status, 200)
        self.assertLess(time.monotonic() - t1, 2)

    def test_91_a_first_start_with_the_mirror_down_says_how_to_get_wimboot(self):
        lone = Olvenk(os.path.join(self.work, "lone"), http_port=8081, outbound=self.mirror.outbound()).start()
        try:
            job = lone.finished_job(wait_for(lambda: next(iter(lone.jobs_of("wimboot")), None), "the wimboot job"),
                                    timeout=60)
            self.assertEqual(job["status"], "failed")
            self.assertTrue(job["message"].startswith("wimboot download failed: "), job["message"])
            self.assertTrue(job["message"].endswith(". Upload it under Settings \u2192 Network boot instead"),
                            job["message"])
        finally:
            self.assertEqual(lone.stop(), 0)


class BadOutboundSettings(unittest.TestCase):
    def test_bad_values_stop_serve_naming_the_key(self):
        work = tempfile.mkdtemp(prefix="olvenk-outbound-bad-")
        try:
            cases = [({"dellCatalog": "ftp://mirror.lab"}, 'outbound "dellCatalog"'),
                     ({"caFile": os.path.join(work, "missing.pem")}, 'outbound "caFile"'),
                     ({"packageFeedAPI": "https://mirror.lab"}, 'outbound "packageFeedAPI": unknown key')]
            for i, (outbound, named) in enumerate(cases):
                s = Olvenk(os.path.join(work, str(i)), outbound=outbound).start(wait=False)
                try:
                    code = s.proc.wait(30)
                finally:
                    s.stop()
                self.assertEqual(code, 1, outbound)
                out = s.output()
                self.assertIn("Error: config", out)
                self.assertIn(named, out)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        os.environ["OLVENK_BINARY"] = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
