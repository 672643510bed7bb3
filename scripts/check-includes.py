#!/usr/bin/env python3
"""Checks every #include of src/ and agent/ against the layer table of the layout.

A module may include its own headers and those of the modules its layer allows; third-party
headers that must stay at a module's edge (Asio/Beast, Boost.JSON, curl) are checked too, and
POSIX headers are refused outside the platform folders (any folder named "linux").
Exits 1 and lists each offending line."""
import os
import re
import sys

# module -> source folder (longest prefix wins)
MODULES = {
    "base": "src/base", "log": "src/log", "platform": "src/platform", "platform_windows": "src/platform/windows",
    "model": "src/model", "udf": "src/iso/udf", "wim": "src/wim", "cab": "src/drivers/cab",
    "catalog": "src/drivers/catalog", "yaml": "src/updates/yaml", "ipxe": "src/boot/ipxe",
    "deploy": "src/deploy",
    "udp": "src/boot/udp", "dhcp": "src/boot/dhcp", "tftp": "src/boot/tftp", "config": "src/config", "store": "src/store",
    "secret": "src/secret", "content": "src/content", "feed": "src/updates/feed", "svc": "src/svc", "unpack": "src/drivers/unpack",
    "iso": "src/iso", "wimedit": "src/iso/wimedit",
    "core": "src/core",
    "http": "src/api/http", "auth": "src/api/auth", "routes": "src/api/routes", "webui": "src/webui",
    "resources": "src/resources",
    "cmd": "src/cmd",
    "winsys": "agent/winsys", "agentlib": "agent/agentlib", "agentprog": "agent",
}
L0 = {"base", "log", "platform"}
PURE = {"model", "udf", "wim", "cab", "catalog", "yaml", "ipxe", "deploy"}
L2 = {"udp", "dhcp", "tftp", "config", "store", "secret", "content", "feed", "svc", "iso", "unpack", "wimedit"}
ALLOWED = {}
for m in L0:
    ALLOWED[m] = {"base", m}
# The log file is created through the platform file calls.
ALLOWED["log"] |= {"platform"}
# The Windows backend of platform (built by the MinGW build only): service control and the agents'
# Windows layer run their programs through it; other modules keep to the portable interfaces.
ALLOWED["platform_windows"] = {"base", "platform_windows"}
for m in PURE:
    ALLOWED[m] = {"base", "model", m}
for m in L2:
    ALLOWED[m] = L0 | PURE | {m}
ALLOWED["svc"] |= {"platform_windows"}
# DHCP and TFTP listen through the one UDP listener.
for m in ("dhcp", "tftp"):
    ALLOWED[m] |= {"udp"}
ALLOWED["core"] = L0 | PURE | L2 | {"core"}
ALLOWED["http"] = L0 | {"http"}
for m in ("auth", "routes", "webui", "resources"):
    ALLOWED[m] = L0 | PURE | L2 | {"core", "http", "auth", "routes", "webui", "resources"}
ALLOWED["cmd"] = set(MODULES)
ALLOWED["winsys"] = {"base", "model", "platform_windows", "winsys"}
ALLOWED["agentlib"] = {"base", "model", "winsys", "agentlib"}
# The first-boot agent runs under the service runner.
ALLOWED["agentprog"] = {"base", "model", "svc", "winsys", "agentlib", "agentprog"}

# third-party headers kept at their modules' edges
EDGES = [
    (re.compile(r"^boost/(asio|beast)"), {"udp", "dhcp", "tftp", "http", "cmd"}),
    (re.compile(r"^boost/json"), {"model", "store", "config", "feed", "http", "auth", "routes", "webui", "core_json", "cmd",
                                  "agentlib", "agentprog"}),
    (re.compile(r"^curl/"), {"feed", "core", "agentlib", "cmd"}),
    (re.compile(r"^wimlib"), {"wimedit"}),
    (re.compile(r"^spdlog/"), {"log"}),
]

# POSIX headers belong in the platform folders (a "linux" folder: platform's own, or a module's
# where its system calls are its own, as the HTTP server's sockets are). <signal.h> brings the
# POSIX signal calls; the standard part of it is <csignal>.
POSIX = re.compile(r"^(unistd\.h|fcntl\.h|poll\.h|dirent\.h|signal\.h|spawn\.h|dlfcn\.h|pwd\.h|grp\.h|termios\.h|"
                   r"netdb\.h|ifaddrs\.h|sys/|netinet/|arpa/|net/|linux/)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def module_of(rel):
    best = None
    for m, prefix in MODULES.items():
        if rel == prefix or rel.startswith(prefix + "/"):
            if best is None or len(prefix) > len(MODULES[best]):
                best = m
    return best


def main(root):
    bad = []
    for top in ("src", "agent"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if not f.endswith((".h", ".cpp", ".hpp")):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, root)
                mod = module_of(rel)
                if mod is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as fh:
                    for no, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, inc = m.groups()
                        if kind == '"':
                            target = module_of("src/" + inc) or module_of("agent/" + inc)
                            if target is None:
                                continue
                            if "/detail/" in inc and target != mod:
                                bad.append(f"{rel}:{no}: includes another module's private header {inc}")
                            elif target not in ALLOWED.get(mod, set()):
                                bad.append(f"{rel}:{no}: {mod} may not include {target} ({inc})")
                        else:
                            if POSIX.match(inc) and "linux" not in rel.split(os.sep)[:-1]:
                                bad.append(f"{rel}:{no}: {mod} may include the POSIX header {inc} only in linux/")
                            for rx, allowed in EDGES:
                                if rx.match(inc) and mod not in allowed:
                                    bad.append(f"{rel}:{no}: {mod} may not include third-party {inc}")
    for b in bad:
        print(b)
    print(f"include check: {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
