"""The shipped program as a black box: `olvenk serve` started as a process from a bootstrap file of
the test's own, reached only over HTTP, and ended with its whole process group. Agent stands in
for the two Windows agents, speaking the agent API as they do."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.request
import uuid

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Failure(AssertionError):
    pass


def wait_for(fn, what, timeout=30.0, every=0.1):
    """Calls fn until it returns something true; fails naming what after timeout seconds."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            v = fn()
            if v:
                return v
        except Exception as e:  # the server may not answer yet
            last = e
        time.sleep(every)
    raise Failure("timed out after %.0f s waiting for %s%s" % (timeout, what, ": %s" % last if last else ""))


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")


class Olvenk:
    """One olvenk serve process over a folder of its own."""

    def __init__(self, folder, binary=None, http_port=8080, outbound=None, settings=None, env=None):
        self.folder = folder
        self.extra_env = env or {}  # added to the server's environment
        self.binary = binary or os.environ.get("OLVENK_BINARY") or os.path.join(TOP, "build/release/olvenk")
        self.http_port = http_port
        self.base = "http://127.0.0.1:%d" % http_port
        self.config = {"dataDir": os.path.join(folder, "data"), "contentDir": os.path.join(folder, "content"),
                       "httpPort": http_port, "httpsPort": 0, "listenAddr": ""}
        if outbound is not None:
            self.config["outbound"] = outbound
        self.settings = settings
        self.proc = None
        os.makedirs(folder, exist_ok=True)

    @property
    def data(self):
        return self.config["dataDir"]

    def start(self, wait=True):
        with open(os.path.join(self.folder, "config.json"), "w") as f:
            json.dump(self.config, f)
        if self.settings is not None and not os.path.exists(os.path.join(self.data, "db/settings.json")):
            os.makedirs(os.path.join(self.data, "db"), exist_ok=True)
            with open(os.path.join(self.data, "db/settings.json"), "w") as f:
                json.dump(self.settings, f)
        self.out = open(os.path.join(self.folder, "serve.out"), "ab")
        # A process group of its own: stopping the test ends everything it started.
        # The machine's proxy variables stay out: the bootstrap file says where requests go.
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(self.extra_env)
        self.proc = subprocess.Popen([self.binary, "serve", "--config", os.path.join(self.folder, "config.json")],
                                     stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True, env=env)
        if wait:
            try:
                wait_for(lambda: self.proc.poll() is None and self.get("/api/health").status == 200,
                         "the server to answer", timeout=60)
            except Failure:
                raise Failure("the server did not start:\n" + self.output())
        return self

    def output(self):
        if not self.out.closed:
            self.out.flush()
        with open(os.path.join(self.folder, "serve.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log(self):
        try:
            with open(os.path.join(self.data, "logs/olvenk.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self, timeout=30):
        """Stops the server as Ctrl+C would; returns its exit status."""
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        code = self.proc.wait()
        self.out.close()
        self.proc = None
        return code

    # ---- HTTP ----

    def request(self, method, path, body=None, headers=None, timeout=30):
        data = None
        # The dashboard's header: changes without it are refused as cross-site.
        headers = dict({"X-OLVENK": "1"}, **(headers or {}))
        if body is not None and not isinstance(body, (bytes, bytearray)):
            data = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        elif body is not None:
            data = bytes(body)
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return Reply(r.status, r.headers, r.read())
        except urllib.error.HTTPError as e:
            return Reply(e.code, e.headers, e.read())

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def call(self, method, path, body=None, expect=200):
        """A management API call that must answer expect; returns the parsed reply."""
        r = self.request(method, path, body)
        if r.status != expect:
            raise Failure("%s %s answered %d, not %d: %s" % (method, path, r.status, expect, r.text))
        return r.json() if r.body else None

    def upload(self, path, fields, file_field, file_name, file_bytes, expect=200):
        """A multipart form: the fields first, then the file."""
        boundary = uuid.uuid4().hex
        parts = []
        for k, v in fields.items():
            parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (boundary, k, v)).encode())
        parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                      'Content-Type: application/octet-stream\r\n\r\n' % (boundary, file_field, file_name)).encode())
        parts.append(file_bytes)
        parts.append(("\r\n--%s--\r\n" % boundary).encode())
        r = self.request("POST", path, b"".join(parts),
                         headers={"Content-Type": "multipart/form-data; boundary=" + boundary}, timeout=300)
        if r.status != expect:
            raise Failure("upload %s answered %d: %s" % (path, r.status, r.text))
        return r.json()

    # ---- jobs ----

    def job(self, job_id):
        for j in self.call("GET", "/api/jobs"):
            if j["id"] == job_id:
                return j
        return None

    def finished_job(self, job_or_id, timeout=120):
        """Waits until the job has ended; returns it."""
        job_id = job_or_id["id"] if isinstance(job_or_id, dict) else job_or_id
        return wait_for(lambda: (lambda j: j if j and j["status"] in ("done", "failed") else None)(self.job(job_id)),
                        "job %s to end" % job_id, timeout=timeout)

    def jobs_of(self, type_):
        return [j for j in self.call("GET", "/api/jobs") if j["type"] == type_]

    # ---- set-up through the API ----

    def import_iso(self, iso_path, name="Windows 11 Lab"):
        """Uploads a Windows ISO and imports it; returns the ready image."""
        with open(iso_path, "rb") as f:
            iso = self.upload("/api/isos", {}, "file", os.path.basename(iso_path), f.read())
        image = self.call("POST", "/api/isos/%s/import" % iso["id"], {"name": name})
        return wait_for(lambda: next((i for i in self.call("GET", "/api/images")
                                      if i["id"] == image["id"] and i["status"] == "ready"), None),
                        "the image import", timeout=120)


def make_media(folder):
    """Small real Windows installation media (genisoimage, wimlib); returns windows.iso's path."""
    env = dict(os.environ, MEDIA_SMALL="1")
    subprocess.run([os.path.join(TOP, "tests/data/iso/make-media.sh"), folder], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, "windows.iso")


class Agent:
    """A machine on the bench, as its WinPE and first-boot agents speak for it."""

    def __init__(self, server, mac, **hardware):
        self.server = server
        self.mac = mac
        self.hardware = dict(hardware, mac=mac)
        self.token = None
        self.deployment_id = None

    def call(self, method, path, body=None, expect=200):
        headers = {"Authorization": "Bearer " + self.token} if self.token else {}
        r = self.server.request(method, path, body, headers=headers)
        if r.status != expect:
            raise Failure("agent %s %s answered %d, not %d: %s" % (method, path, r.status, expect, r.text))
        return r.json() if r.body else None

    def boot(self):
        """Network-boots into Windows PE: the script the menu's deploy entry loads."""
        r = self.server.get("/boot/ipxe/winpe?mac=" + self.mac.replace(":", "-"))
        m = re.search(r"olvenk\.json\?s=([a-z2-7]+)", r.text)
        if not m:
            raise Failure("the Windows PE script carries no boot session:\n" + r.text)
        return m.group(1)

    def hello(self):
        reply = self.call("POST", "/api/agent/hello", {"bootToken": self.boot(), "hardware": self.hardware})
        self.token, self.deployment_id = reply["token"], reply["deploymentId"]
        return reply

    def session(self):
        return self.call("GET", "/api/agent/session")

    def progress(self, step, state, **more):
        return self.call("POST", "/api/agent/progress", dict(step=step, state=state, **more))

    def firstboot(self):
        return self.call("GET", "/api/agent/firstboot")

    def complete(self, **body):
        return self.call("POST", "/api/agent/complete", body)
