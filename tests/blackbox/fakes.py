"""Outside services for the black-box tests: a lab mirror on loopback over HTTPS, signed by a CA of
its own that only the server under test trusts (through the bootstrap file's "caFile"). It serves
the package repository (contents API and raw manifests), the three vendor driver catalogs and
Dell's packs, wimboot, installers, and takes webhook posts."""

import hashlib
import http.server
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET

FEED_API = "/repos/microsoft/winget-pkgs/contents/manifests"
FEED_RAW = "/microsoft/winget-pkgs/master/manifests"


class TestCA:
    """A certificate authority and a server certificate for 127.0.0.1 that it signed."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, "ca.pem")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server.key")
        key = os.path.join(folder, "ca.key")

        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True)

        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", self.cert, "-days", "2", "-subj", "/CN=OLVENK test lab CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = os.path.join(folder, "server.csr")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", self.server_key, "-out", csr, "-subj", "/CN=127.0.0.1")
        ext = os.path.join(folder, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", key, "-CAcreateserial",
                "-out", self.server_cert, "-days", "2", "-extfile", ext)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, head):
        site = self.server.site
        path = self.path.split("?", 1)[0]
        with site.lock:
            site.requests.append((self.command, path))
            route = site.routes.get(path)
        if route is None:
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return
        status, headers, body = route
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def do_GET(self):
        self._answer(False)

    def do_HEAD(self):
        self._answer(True)

    def do_POST(self):
        site = self.server.site
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n)
        with site.lock:
            site.posts.append({"path": self.path, "type": self.headers.get("Content-Type", ""), "body": body})
        reply = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class LabMirror:
    """One HTTPS server holding every outside service under its own path prefix."""

    def __init__(self, folder, fixtures):
        self.folder = folder
        self.fixtures = fixtures
        self.ca = TestCA(os.path.join(folder, "ca"))
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []
        self.posts = []
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.site = self
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.ca.server_cert, self.ca.server_key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.base = "https://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    # The "outbound" object that points the server here.
    def outbound(self):
        return {
            "packageFeedApi": self.base + "/feed-api",
            "packageFeedRaw": self.base + "/feed-raw/",
            "wimboot": self.base + "/ipxe",
            "dellCatalog": self.base + "/dell",
            "hpCatalog": self.base + "/hp",
            "lenovoCatalog": self.base + "/lenovo",
            "caFile": self.ca.cert,
        }

    def put(self, path, body, status=200, headers=None):
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self.routes[path] = (status, headers or {}, body)

    def served(self, path):
        with self.lock:
            return sum(1 for _, p in self.requests if p == path)

    def take_posts(self):
        with self.lock:
            posts, self.posts = self.posts, []
        return posts

    def down(self):
        """Stops answering: every later request is refused."""
        self.httpd.shutdown()
        self.httpd.server_close()

    # ---- the package repository ----

    def publish_winget(self, package_id, versions=None):
        """Publishes a package from the fixtures: its version folders in the contents API, its
        manifests as raw files with every installer link moved here and the hash of the bytes
        served there. Returns {installer file name: bytes}."""
        src = os.path.join(self.fixtures, "winget", package_id)
        versions = versions or sorted(os.listdir(src))
        tree = package_id[0].lower() + "/" + package_id.replace(".", "/")
        listing = [{"name": v, "path": "manifests/%s/%s" % (tree, v), "type": "dir", "size": 0,
                    "download_url": None} for v in versions]
        listing.append({"name": ".validation", "path": "manifests/%s/.validation" % tree, "type": "file",
                        "size": 10, "download_url": None})
        self.put("/feed-api" + FEED_API + "/" + tree, json.dumps(listing), headers={"Content-Type": "application/json"})
        installers = {}
        for v in versions:
            for name in os.listdir(os.path.join(src, v)):
                with open(os.path.join(src, v, name), encoding="utf-8") as f:
                    text = f.read()
                if name.endswith(".installer.yaml") or name == package_id + ".yaml":
                    text = self._move_installers(text, package_id, v, installers)
                self.put("/feed-raw" + FEED_RAW + "/" + tree + "/" + v + "/" + name, text)
        return installers

    def _move_installers(self, text, package_id, version, installers):
        # Each InstallerUrl points here; the InstallerSha256 of its block is that of our bytes.
        lines = text.splitlines(keepends=True)
        out, block_sha = [], None
        pending = {}  # index of the block's hash line -> None until the block's link is known
        for line in lines:
            m = re.match(r"^(\s*-?\s*)InstallerUrl:\s*(\S+)", line)
            h = re.match(r"^(\s*-?\s*)InstallerSha256:\s*(\S+)", line)
            if re.match(r"^-\s", line) or re.match(r"^\S", line):
                block_sha = None
            if m:
                name = "%s-%s-%s" % (package_id, version, m.group(2).rsplit("/", 1)[-1])
                data = ("installer %s\n" % name).encode() * 4096
                installers[name] = data
                self.put("/files/" + name, data, headers={"ETag": '"%s"' % hashlib.sha1(data).hexdigest()})
                out.append("%sInstallerUrl: %s/files/%s\n" % (m.group(1), self.base, name))
                block_sha = hashlib.sha256(data).hexdigest().upper()
                for i in list(pending):
                    out[i] = out[i].replace("@@SHA@@", block_sha)
                    del pending[i]
                continue
            if h:
                if block_sha:
                    out.append("%sInstallerSha256: %s\n" % (h.group(1), block_sha))
                else:
                    pending[len(out)] = True
                    out.append("%sInstallerSha256: @@SHA@@\n" % h.group(1))
                continue
            out.append(line)
        return "".join(out)

    # ---- wimboot ----

    def publish_wimboot(self, stand_in="/usr/lib/ipxe/ipxe.lkrn"):
        """wimboot's release download; iPXE's own Linux/x86 boot image stands in for it (wimboot is
        one too). Returns the bytes."""
        with open(stand_in, "rb") as f:
            data = f.read()
        self.put("/ipxe/ipxe/wimboot/releases/latest/download/wimboot", data)
        return data

    # ---- vendor catalogs ----

    def publish_catalogs(self, packs=2, os_code="Windows10"):
        """The three catalogs from the fixtures (Dell and HP as MSZIP cabinets made by gcab). The
        first Dell packs for only os_code (x64) of one model each are served here, with their
        hashes and sizes; returns a list of (model name, system ID, pack bytes), one per pack."""
        work = os.path.join(self.folder, "catalogs")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        ET.register_namespace("xsi", "http://www.w3.org/2001/XMLSchema-instance")
        ET.register_namespace("xsd", "http://www.w3.org/2001/XMLSchema")
        dell = ET.parse(os.path.join(self.fixtures, "driver-catalogs/dell/DriverPackCatalog-2022-10.xml"))
        root = dell.getroot()
        q = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
        ET.register_namespace("", q.strip("{}"))
        # Without a base of its own the catalog's packs come from the configured Dell address.
        root.attrib.pop("baseLocation", None)
        served = []
        for pkg in root.iter(q + "DriverPackage"):
            if len(served) == packs:
                break
            oses = [(o.get("osCode", ""), o.get("osArch", "")) for o in pkg.iter(q + "OperatingSystem")]
            models = list(pkg.iter(q + "Model"))
            x64 = {code for code, arch in oses if arch == "x64"}
            if x64 != {os_code} or len(models) != 1 or pkg.get("type") != "win":
                continue
            model = models[0]
            brand = next(b for b in pkg.iter(q + "Brand") if model in list(b))
            name = "%s %s" % ((brand.find(q + "Display").text or "").strip(), (model.find(q + "Display").text or "").strip())
            pack = self._driver_cab(work, len(served))
            file_name = "lab-pack-%d-A01.cab" % len(served)
            pkg.set("path", "packs/" + file_name)
            pkg.set("size", str(len(pack)))
            for h in pkg.find(q + "Cryptography").iter(q + "Hash"):
                algo = {"MD5": hashlib.md5, "SHA1": hashlib.sha1, "SHA256": hashlib.sha256}[h.get("algorithm")]
                h.text = algo(pack).hexdigest().upper()
            self.put("/dell/packs/" + file_name, pack)
            served.append((name.strip(), model.get("systemID").upper(), pack))
        assert len(served) == packs, "the Dell fixture has too few %s packs of one model" % os_code
        dell.write(os.path.join(work, "DriverPackCatalog.xml"), encoding="utf-8", xml_declaration=True)
        self.put("/dell/catalog/DriverPackCatalog.cab", self._cab(work, "DriverPackCatalog.xml"))

        shutil.copy(os.path.join(self.fixtures, "driver-catalogs/hp/HPClientDriverPackCatalog.xml"), work)
        self.put("/hp/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab",
                 self._cab(work, "HPClientDriverPackCatalog.xml"))
        # The fixture is an older edition of Lenovo's catalog: served in today's form.
        lenovo = os.path.join(work, "catalogv2.xml")
        subprocess.run([sys.executable, os.path.join(os.path.dirname(self.fixtures), "drivers/catalog/lenovo_today.py"),
                        os.path.join(self.fixtures, "driver-catalogs/lenovo/catalogv2.xml"), lenovo], check=True)
        with open(lenovo, "rb") as f:
            self.put("/lenovo/cdrt/td/catalogv2.xml", f.read())
        return served

    def _driver_cab(self, work, n):
        d = os.path.join(work, "pack%d" % n)
        os.makedirs(d)
        with open(os.path.join(d, "labnet.inf"), "w") as f:
            f.write("[Version]\nSignature=\"$WINDOWS NT$\"\nClass=Net\n")
        with open(os.path.join(d, "labnet.sys"), "wb") as f:
            f.write(os.urandom(50000))
        out = os.path.join(work, "pack%d.cab" % n)
        subprocess.run(["gcab", "-c", "-z", "-n", out, "labnet.inf", "labnet.sys"], cwd=d, check=True)
        with open(out, "rb") as f:
            return f.read()

    def _cab(self, work, name):
        out = os.path.join(work, name + ".cab")
        subprocess.run(["gcab", "-c", "-z", "-n", out, name], cwd=work, check=True)
        with open(out, "rb") as f:
            return f.read()


class TunnelProxy:
    """An HTTP proxy that tunnels CONNECT requests and records where each one went."""

    def __init__(self):
        import socket
        import socketserver

        proxy = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                line = self.rfile.readline().decode("latin-1").strip()
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                method, target = (line.split(" ") + ["", ""])[:2]
                if method != "CONNECT":
                    self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return
                host, port = target.rsplit(":", 1)
                with proxy.lock:
                    proxy.tunnels.append(target)
                try:
                    upstream = socket.create_connection((host, int(port)), timeout=10)
                except OSError:
                    self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    return
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.wfile.flush()
                pipe(self.connection, upstream)

        def pipe(a, b):
            def one_way(src, dst):
                try:
                    while True:
                        data = src.recv(65536)
                        if not data:
                            break
                        dst.sendall(data)
                except OSError:
                    pass
                finally:
                    for s in (src, dst):
                        try:
                            s.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
            t = threading.Thread(target=one_way, args=(b, a), daemon=True)
            t.start()
            one_way(a, b)
            t.join()
            b.close()

        self.lock = threading.Lock()
        self.tunnels = []
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def seen(self):
        with self.lock:
            return list(self.tunnels)
