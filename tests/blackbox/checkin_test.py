"""Check-ins against the shipped program: a boot session used from another network card, a second
card with a running machine's serial number, a machine whose Windows is installed booting the
network again, and wipe confirmations for a disk that is no longer there.
Usage: checkin_test.py [olvenk binary]."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Agent, Olvenk, make_media  # noqa: E402

NVME = {"index": 0, "model": "Samsung SSD 970", "sizeGb": 476, "bus": "NVMe", "hasOs": True, "removable": False,
        "serial": "S4EW-OLD", "sizeBytes": 512110190592, "contents": "windows", "partitions": 4, "usable": True}
STEPS_TO_SETUP = ["identify", "disk", "image", "drivers", "configure"]


def mac(n):
    return "52:54:00:c0:00:%02x" % n


class CheckIns(unittest.TestCase):
    """One server with a ready image, a client and a build for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="olvenk-checkin-")
        iso = make_media(os.path.join(cls.work, "media"))
        cls.server = Olvenk(os.path.join(cls.work, "server"))
        # wimboot is normally downloaded; the menu offers deploy only with it in place.
        os.makedirs(os.path.join(cls.server.config["contentDir"], "boot"), exist_ok=True)
        with open(os.path.join(cls.server.config["contentDir"], "boot", "wimboot"), "wb") as f:
            f.write(b"wimboot stand-in")
        cls.server.start()
        s = cls.server
        image = s.import_iso(iso)
        cls.client = s.call("POST", "/api/clients", {"name": "Acme", "code": "ACME", "namingPattern": "ACME-{#}"})
        cls.build = s.call("POST", "/api/builds", {"name": "Standard", "clientId": cls.client["id"],
                                                   "imageId": image["id"], "editionIndex": 1})["build"]

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        assert code == 0, "olvenk serve ended with status %s" % code

    def assign(self, agent, **more):
        return self.server.call("POST", "/api/deployments/%s/assign" % agent.deployment_id,
                                dict(clientId=self.client["id"], buildId=self.build["id"], **more))

    def deployment(self, agent):
        return self.server.call("GET", "/api/deployments/" + agent.deployment_id)

    def menu(self, agent):
        return self.server.get("/boot/ipxe/menu?mac=%s&platform=pcbios" % agent.mac.replace(":", "-")).text

    def test_10_a_boot_session_speaks_only_for_its_card(self):
        s = self.server
        machine = Agent(s, mac(1), serial="SN-SPOOF-1", manufacturer="Dell Inc.", model="OptiPlex 7010")
        token = machine.boot()
        r = s.request("POST", "/api/agent/hello", {"bootToken": token, "hardware": dict(machine.hardware, mac=mac(2))})
        self.assertEqual((r.status, r.json()), (403, {"error": "boot session expired"}))
        self.assertIn('check-in refused from 127.0.0.1: the boot session was issued for MAC %s, the agent reported '
                      '"%s"' % (mac(1), mac(2)), s.log())
        self.assertFalse([d for d in s.call("GET", "/api/deployments") if d["hardware"]["mac"] == mac(2)])
        # The same session from its own card checks in; a report without a MAC takes the session's.
        reply = s.call("POST", "/api/agent/hello", {"bootToken": token, "hardware": {"serial": "SN-SPOOF-1"}})
        self.assertEqual(reply["status"], "waiting")
        self.assertEqual(s.call("GET", "/api/deployments/" + reply["deploymentId"])["hardware"]["mac"], mac(1))

    def test_20_the_same_serial_from_another_card_waits_with_a_warning(self):
        s = self.server
        victim = Agent(s, mac(3), serial="SN-TWIN", manufacturer="HP", model="EliteBook 840", disks=[NVME])
        victim.hello()
        self.assign(victim)
        self.assertEqual(victim.session()["status"], "ready")
        victim.progress("image", "running", status="running", progress=40)

        twin = Agent(s, mac(4), serial="sn-twin", manufacturer="HP", model="EliteBook 840")
        reply = twin.hello()
        self.assertNotEqual(reply["deploymentId"], victim.deployment_id)
        self.assertEqual(reply["status"], "waiting")
        # The other card gets no plan and no secrets; the running machine keeps its own.
        plan = twin.session()
        self.assertEqual(plan["status"], "waiting")
        self.assertNotIn("unattend", plan)
        self.assertEqual(self.deployment(victim)["status"], "running")
        self.assertIn("<ComputerName>ACME-1</ComputerName>", victim.session()["unattend"])

        active = {d["id"]: d for d in s.call("GET", "/api/overview")["active"]}
        self.assertEqual(active[victim.deployment_id]["warning"], "Same serial as %s, from another network card" % mac(4))
        self.assertEqual(active[twin.deployment_id]["warning"], "Same serial as ACME-1, from another network card")
        # Once the technician cancels one, the warning goes.
        s.call("POST", "/api/deployments/%s/cancel" % twin.deployment_id)
        active = {d["id"]: d for d in s.call("GET", "/api/overview")["active"]}
        self.assertNotIn("warning", active[victim.deployment_id])

    def installed(self, n, serial):
        """A machine whose Windows PE run is over and whose first-boot agent has read its plan."""
        machine = Agent(self.server, mac(n), serial=serial, manufacturer="Lenovo", model="ThinkPad T14", disks=[NVME])
        machine.hello()
        self.assign(machine, confirmDisk=True, disk={"index": 0, "serial": NVME["serial"]})
        self.assertEqual(machine.session()["status"], "ready")
        for step in STEPS_TO_SETUP:
            machine.progress(step, "running", status="running")
        machine.progress("setup", "running", status="running", message="Restarting into Windows setup")
        machine.firstboot()
        self.assertEqual(self.deployment(machine)["status"], "firstboot")
        return machine

    def test_30_an_installed_machine_boots_its_disk_and_keeps_its_run(self):
        s = self.server
        machine = self.installed(5, "SN-GUARD-1")
        before = self.deployment(machine)
        menu = self.menu(machine)
        self.assertIn("item deploy    Deploy again (installed): Acme Standard as ACME-", menu)
        self.assertIn("choose --timeout 5000 --default local selected", menu)

        # The machine network-boots again and its Windows PE checks in.
        pe = Agent(s, machine.mac, **{k: v for k, v in machine.hardware.items() if k != "mac"})
        self.assertEqual(pe.hello()["status"], "firstboot")
        after = self.deployment(machine)
        self.assertEqual((after["status"], after["steps"], after["progress"]),
                         (before["status"], before["steps"], before["progress"]))
        machine.firstboot()  # the first-boot agent's token still works
        # That Windows PE must ask at the machine, whatever the dashboard confirmed.
        plan = pe.session()
        self.assertEqual((plan["status"], plan["confirmDisk"]), ("ready", True))
        self.assertNotIn("confirmedDisk", plan)

        # Retry images it again: the menu deploys, the old agents are cut off, a check-in is ready.
        self.assertEqual(s.call("POST", "/api/deployments/%s/retry" % machine.deployment_id)["status"], "ready")
        self.assertIn("choose --timeout 5000 --default deploy selected", self.menu(machine))
        self.assertEqual(s.request("GET", "/api/agent/firstboot",
                                   headers={"Authorization": "Bearer " + machine.token}).status, 401)
        self.assertEqual(s.request("GET", "/api/agent/session", headers={"Authorization": "Bearer " + pe.token}).status,
                         401)
        again = Agent(s, machine.mac, **{k: v for k, v in machine.hardware.items() if k != "mac"})
        self.assertEqual(again.hello()["deploymentId"], machine.deployment_id)
        plan = again.session()
        self.assertEqual((plan["status"], plan["confirmDisk"]), ("ready", False))
        self.assertEqual(plan["confirmedDisk"], {"index": 0, "serial": NVME["serial"], "sizeBytes": NVME["sizeBytes"]})

    def test_31_a_wipe_confirmed_at_the_machine_takes_the_run_over(self):
        s = self.server
        machine = self.installed(6, "SN-GUARD-2")
        pe = Agent(s, machine.mac, **{k: v for k, v in machine.hardware.items() if k != "mac"})
        pe.hello()
        self.assertEqual(self.deployment(machine)["status"], "firstboot")
        pe.call("POST", "/api/agent/confirm-disk", {"index": 0, "serial": NVME["serial"], "sizeBytes": NVME["sizeBytes"]})
        d = self.deployment(machine)
        self.assertEqual(d["status"], "ready")
        self.assertEqual({st["status"] for st in d["steps"]}, {"pending"})
        self.assertEqual(s.request("GET", "/api/agent/firstboot",
                                   headers={"Authorization": "Bearer " + machine.token}).status, 401)
        pe.progress("identify", "running", status="running")
        self.assertEqual(self.deployment(machine)["status"], "running")

    def test_40_a_confirmation_for_one_disk_never_wipes_another(self):
        s = self.server
        machine = Agent(s, mac(7), serial="SN-DISK", manufacturer="Dell Inc.", model="Latitude 5440",
                        disks=[dict(NVME, serial="S4EW-NEW")])
        machine.hello()
        r = s.request("POST", "/api/deployments/%s/assign" % machine.deployment_id,
                      {"clientId": self.client["id"], "buildId": self.build["id"], "confirmDisk": True,
                       "disk": {"index": 0, "serial": "S4EW-OLD"}})
        self.assertEqual(r.status, 400)
        self.assertEqual(r.json()["error"],
                         "Disk 0 of this machine is not the disk you picked any more. Check its disks and confirm again.")
        self.assertEqual(self.deployment(machine)["status"], "waiting")

        self.assign(machine, confirmDisk=True, disk={"index": 0, "serial": "S4EW-NEW"})
        plan = machine.session()
        self.assertEqual((plan["confirmDisk"], plan["confirmedDisk"]["serial"]), (False, "S4EW-NEW"))
        # Another disk in that place: the confirmation no longer holds.
        machine.hardware["disks"] = [dict(NVME, serial="WD-SWAPPED")]
        machine.hello()
        plan = machine.session()
        self.assertEqual(plan["confirmDisk"], True)
        self.assertNotIn("confirmedDisk", plan)
        self.assertFalse(self.deployment(machine)["diskConfirmed"])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        os.environ["OLVENK_BINARY"] = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
