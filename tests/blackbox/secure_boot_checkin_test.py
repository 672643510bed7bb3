"""Check-ins without a boot token against the shipped program, on the path where UEFI firmware boots
an image's own Windows boot manager: the server's DHCP hands a PXE client the boot manager and its
TFTP sends the image's boot.wim (the copy that carries the agent) to a second network namespace,
after which a check-in from that card and address is taken, and refused from another card, from
another address, outside the boot networks, and once 4 hours have passed (libfaketime moves the
server's clock). Usage: secure_boot_checkin_test.py [olvenk binary]."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import TOP, Olvenk, make_media  # noqa: E402

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
PXE_CLIENT = os.path.join(TOP, "tests/data/boot/pxe_client.py")
SERVER_IP, CLIENT_IP, OTHER_IP = "192.0.2.1", "192.0.2.2", "192.0.2.3"
BOOTED, STRANGER = "52:54:00:5b:00:01", "52:54:00:5b:00:02"
UEFI_PXE = ["--arch", "7", "--vendor", "PXEClient:Arch:00007:UNDI:003016"]


def missing():
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    for tool in ("ip", "atftp", "curl", "wimlib-imagex"):
        if not shutil.which(tool):
            return tool + " is missing"
    if not os.path.exists(FAKETIME):
        return "libfaketime is missing"
    if subprocess.run(["/usr/bin/python3", "-c", "import scapy"], capture_output=True).returncode != 0:
        return "python3-scapy is missing"
    return None


def ip(*args):
    subprocess.run(["ip", *args], check=True)


class SecureBootCheckIns(unittest.TestCase):
    """One server (in the test's own namespace) and one bench namespace for the whole class."""

    @classmethod
    def setUpClass(cls):
        why = missing()
        if why:
            raise unittest.SkipTest(why)
        cls.work = tempfile.mkdtemp(prefix="olvenk-sbcheckin-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.bench = "olvenk-sbbench-%d" % os.getpid()
        cls.bench_if, server_if = "sbc%d" % (os.getpid() % 100000), "sbs%d" % (os.getpid() % 100000)
        ip("netns", "add", cls.bench)
        # Deleting the bench namespace deletes the veth pair with it.
        cls.addClassCleanup(subprocess.run, ["ip", "netns", "del", cls.bench], check=False)
        ip("link", "add", server_if, "type", "veth", "peer", "name", cls.bench_if, "netns", cls.bench)
        ip("addr", "add", SERVER_IP + "/24", "dev", server_if)
        ip("link", "set", server_if, "up")
        for a in (CLIENT_IP, OTHER_IP):
            ip("-n", cls.bench, "addr", "add", a + "/24", "dev", cls.bench_if)
        ip("-n", cls.bench, "link", "set", "lo", "up")
        ip("-n", cls.bench, "link", "set", cls.bench_if, "up")

        iso = make_media(os.path.join(cls.work, "media"))
        cls.clock = os.path.join(cls.work, "clock")
        cls.set_clock("+0")
        cls.server = Olvenk(os.path.join(cls.work, "server"), binary=sys.argv[1] if len(sys.argv) > 1 else None,
                            env={"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": cls.clock,
                                 "FAKETIME_CACHE_DURATION": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                                 "DONT_FAKE_MONOTONIC": "1"})
        cls.server.config["listenAddr"] = ""
        cls.addClassCleanup(cls.server.stop)  # when the set-up fails; stopping twice does nothing
        cls.server.start()
        cls.put_settings(serverIP=SERVER_IP, bootMode="full", secureBootPath=True, bootNetworks=["192.0.2.0/24"],
                         pool={"start": "192.0.2.100", "end": "192.0.2.120", "mask": "255.255.255.0", "router": "",
                               "dns": "", "leaseMinutes": 120})
        cls.image = cls.server.import_iso(iso)

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "olvenk serve ended with status %s" % code

    @classmethod
    def set_clock(cls, offset):
        """Moves the server's clock to offset (libfaketime's form) from now; it reads the file each second."""
        with open(cls.clock + ".tmp", "w") as f:
            f.write(offset + "\n")
        os.replace(cls.clock + ".tmp", cls.clock)

    def in_bench(self, *argv, timeout=60):
        return subprocess.run(["ip", "netns", "exec", self.bench, *argv], capture_output=True, text=True,
                              timeout=timeout)

    def offer(self, mac):
        """A UEFI PXE ROM's discover from mac; the offer's boot file name ("" when none)."""
        out = self.in_bench("/usr/bin/python3", PXE_CLIENT, "--iface", self.bench_if, "--mac", mac,
                            "--type", "discover", "--timeout", "3", *UEFI_PXE).stdout
        return next((line[5:] for line in out.splitlines() if line.startswith("file=")), "")

    def tftp_get(self, name, dest):
        r = self.in_bench("atftp", "--get", "-r", name, "-l", dest, "--option", "blksize 1400", SERVER_IP,
                          timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)

    def hello(self, mac, source):
        """A token-less check-in of mac from address source; (HTTP status, reply)."""
        body = json.dumps({"hardware": {"mac": mac, "serial": "SB-" + mac[-2:], "manufacturer": "Dell Inc.",
                                        "model": "Latitude 7450", "firmware": "uefi"}})
        r = self.in_bench("curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--interface", source, "-X", "POST",
                          "-H", "Content-Type: application/json", "--data-binary", body,
                          "http://%s:%d/api/agent/hello" % (SERVER_IP, self.server.http_port))
        reply, _, code = r.stdout.rpartition("\n")
        return int(code or 0), json.loads(reply) if reply else None

    @classmethod
    def put_settings(cls, **changes):
        settings = cls.server.call("GET", "/api/settings")["settings"]
        settings.update(changes)
        cls.server.call("PUT", "/api/settings", settings)

    def test_check_ins_without_a_token(self):
        s = self.server
        copy = self.image.get("agentBootWim")
        self.assertTrue(copy, "the import wrote no copy of boot.wim that carries the agent: %s" % self.image)

        # Before the machine booted: nothing vouches for it.
        code, reply = self.hello(BOOTED, CLIENT_IP)
        self.assertEqual(code, 403, reply)

        # The boot: the boot manager offered over DHCP, the copy of boot.wim sent over TFTP as the
        # boot manager asks for it.
        self.assertEqual(self.offer(BOOTED), "sb/%s/bootx64.efi" % self.image["id"])
        served = os.path.join(self.work, "boot.wim")
        self.tftp_get("\\Sources\\Boot.wim", served)
        folder = os.path.join(s.config["contentDir"], "images", self.image["dir"])
        with open(served, "rb") as got, open(os.path.join(folder, copy["file"]), "rb") as want:
            self.assertTrue(got.read() == want.read(), "TFTP sent another file than the image's copy")
        listing = subprocess.run(["wimlib-imagex", "dir", served, str(copy["imageIndex"])], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("/Windows/System32/olvenk-agent.exe", listing.splitlines())

        # (card, address, status): the booted card from its address, and each half of the evidence
        # missing: another card at that address, the booted card at an address TFTP never served.
        for mac, source, want in ((BOOTED, CLIENT_IP, 200), (STRANGER, CLIENT_IP, 403), (BOOTED, OTHER_IP, 403)):
            with self.subTest(mac=mac, source=source):
                code, reply = self.hello(mac, source)
                self.assertEqual(code, want, reply)
                if want == 200:
                    self.assertEqual(reply["status"], "waiting")
                    self.assertTrue(reply["token"])
                    d = s.call("GET", "/api/deployments/" + reply["deploymentId"])
                    self.assertEqual(d["hardware"]["mac"], mac)
                else:
                    self.assertEqual(reply["error"], "OLVENK did not network-boot this machine (MAC %s at %s) in "
                                                     "the last 4 hours" % (mac, source))
                    self.assertIn("check-in without a boot token refused: MAC %s at %s" % (mac, source), s.log())

        # Outside the boot networks the evidence does not help; back inside it does again.
        self.put_settings(bootNetworks=["198.51.100.0/24"])
        code, reply = self.hello(BOOTED, CLIENT_IP)
        self.assertEqual(code, 403, reply)
        self.assertNotIn("network-boot this machine", reply["error"])
        self.put_settings(bootNetworks=["192.0.2.0/24"])
        self.assertEqual(self.hello(BOOTED, CLIENT_IP)[0], 200)

        # Near four hours on the boot still vouches for the machine; four hours on it no longer does.
        self.set_clock("+3h50m")
        time.sleep(2.5)
        self.assertEqual(self.hello(BOOTED, CLIENT_IP)[0], 200)
        self.set_clock("+4h")
        time.sleep(2.5)
        code, reply = self.hello(BOOTED, CLIENT_IP)
        self.assertEqual(code, 403, reply)
        self.assertIn("in the last 4 hours", reply["error"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
