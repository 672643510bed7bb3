#!/usr/bin/env python3
"""Checks that every outside program the tests run comes from a package scripts/install-deps.sh
installs, so a fresh machine passes `make test` with nothing installed by hand.

It finds the programs in the test sources and scripts: commands of the shell scripts, the first
word of the argument lists the C++, Python and JavaScript tests start, and `command -v` probes.
Each must be in scripts/test-programs.txt with its Debian package, and that package must be one
install-deps.sh installs (or one every Debian system has). A program missing from the table, or
whose package the script does not install, fails the check with its name, its package and the
file that runs it.

Usage: check-test-programs.py <checkout>"""

import os
import re
import subprocess
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")

# Part of every Debian system (priority required), so no script needs to install them.
BASE_PACKAGES = {"bash", "coreutils", "dash", "diffutils", "findutils", "grep", "gzip", "mount", "sed", "tar",
                 "util-linux", "debianutils", "bsdutils", "ncurses-bin", "perl-base", "libc-bin", "dpkg", "apt",
                 "hostname", "login", "passwd", "sysvinit-utils"}

SHELL_WORDS = {
    # keywords and builtins
    "if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac", "in", "function",
    "return", "exit", "break", "continue", "local", "export", "readonly", "declare", "set", "unset", "shift",
    "trap", "wait", "read", "echo", "printf", "cd", "pwd", "source", ".", "eval", "exec", "command", "type",
    "true", "false", "test", "[", "[[", "]]", "{", "}", "(", ")", "!", ":", "kill", "let", "alias", "umask",
    "getopts", "hash", "ulimit", "jobs", "fg", "bg", "disown", "mapfile", "select", "time", "builtin", "caller",
    "cat", "sleep"}  # cat and sleep are coreutils; listed to keep the scan quiet about them


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def install_deps_packages():
    text = read(os.path.join(top, "scripts/install-deps.sh"))
    m = re.search(r"packages=\((.*?)\n\)", text, re.S)
    pkgs = set()
    for line in m.group(1).splitlines():
        pkgs.update(line.split("#", 1)[0].split())
    return pkgs


def table():
    out = {}
    for line in read(os.path.join(top, "scripts/test-programs.txt")).splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            program, package = line.split()
            out[program] = package
    return out


def project_programs():
    """Programs the project builds or the tests carry as stand-ins: never outside programs."""
    names = {"olvenk", "netboot_lab", "agent_lab_server", "store_crash_writer", "olvenk-agent.exe",
             "olvenk-firstboot.exe"}
    standins = os.path.join(top, "tests/data/svc/bin")
    if os.path.isdir(standins):
        names.update(os.listdir(standins))
    return names


def shell_commands(text):
    """Command words of a shell script: the first word of each simple command, the word after a
    wrapper (a function of the script, `ip netns exec NS`, `timeout N`), and the tools a
    `for tool in ...; do command -v` loop probes."""
    functions = set(re.findall(r"^\s*([A-Za-z_][\w-]*)\s*\(\)\s*\{", text, re.M))
    found = set(re.findall(r"command -v\s+\"?([A-Za-z0-9][\w.+-]*)", text))
    for path in re.findall(r"(?:^|[\s\"'=])(/(?:usr/)?(?:s?bin|lib/wine)/[a-z][a-z0-9.+_-]*)", text, re.M):
        found.add(os.path.basename(path))
    for words, body in re.findall(r"for \w+ in ([^;\n]*); do([^\n]*)", text):
        if "command -v" in body:
            found.update(words.split())
    body = re.sub(r"<<-?'?(\w+)'?.*?\n\s*\1\n", "\n", text, flags=re.S)  # here-documents are data
    for line in body.splitlines():
        line = line.split(" #", 1)[0]
        if line.lstrip().startswith("#"):
            continue
        for seg in re.split(r"\|\||&&|[|;&`]|\$\(|\bthen\b|\bdo\b|\belse\b|\(\s", line):
            words = [w.strip("\"'()") for w in seg.strip().split()]
            while words and (re.match(r"^[A-Za-z_]\w*=", words[0]) or
                             words[0] in ("exec", "time", "!", "if", "while", "until", "elif", "sudo", "$sudo", "{", "(")):
                words = words[1:]
            if not words or words[0] == "command":
                continue
            if words[:3] == ["ip", "netns", "exec"] and len(words) > 4:
                found.add(words[4])
            if words[0] in functions and len(words) > 1:
                found.add(words[1])
            if words[0] == "timeout" and len(words) > 2:
                found.add(words[2])
            w = words[0]
            if re.match(r"^[a-z][\w.+-]*$", w) and w not in SHELL_WORDS and w not in functions:
                found.add(w)
    return found


def argv_programs(text):
    """Words of the C++, Python and JavaScript sources that may name a program: every string
    literal that could be a program name or is the path of one in the system folders (the
    caller keeps those that are programs)."""
    words = set(re.findall(r"[\"']([a-z0-9][a-z0-9.+_-]*)[\"']", text))
    for path in re.findall(r"[\"'](/(?:usr/)?(?:s?bin|lib/wine)/[a-z][a-z0-9.+_-]*)", text):
        words.add(os.path.basename(path))
    return words - DATA_WORDS


# Words the test sources use as data that happen to name programs of this machine.
DATA_WORDS = {"editor", "file"}

SYSTEM_PATH = ["/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/lib/wine"]


def system_program(name):
    """The program's file in the system folders (Debian's programs), or None."""
    for d in SYSTEM_PATH:
        p = os.path.join(d, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None


def owners(paths):
    """The installed Debian package that holds each file (None when none does). With the merged
    /usr of Debian 12 a file is recorded under either /bin or /usr/bin, and links lead to the real
    program, so each path is asked in those forms, all in one dpkg call."""
    forms = {}
    for path in paths:
        real = os.path.realpath(path)
        forms[path] = [f for p in (path, real) for f in (p, p[4:] if p.startswith("/usr/") else "/usr" + p)]
    r = subprocess.run(["dpkg", "-S", *sorted({f for fs in forms.values() for f in fs})], capture_output=True, text=True)
    holder = {}
    for line in r.stdout.splitlines():
        if line.startswith("diversion by ") or ": " not in line:
            continue
        package, file = line.split(": ", 1)
        holder.setdefault(file.strip(), package.split(",")[0].strip().split(":")[0])
    return {path: next((holder[f] for f in fs if f in holder), None) for path, fs in forms.items()}


def provided(roots):
    """The packages installed with the roots: the roots and everything they depend on."""
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
                       capture_output=True, text=True)
    deps, provides = {}, {}
    for line in r.stdout.splitlines():
        name, depends, prov = (line.split("\t") + ["", ""])[:3]
        deps[name] = [alt.split()[0].split(":")[0] for d in depends.split(",") for alt in d.split("|")[:1] if alt.split()]
        for v in prov.split(","):
            if v.split():
                provides.setdefault(v.split()[0], []).append(name)
    seen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        if p in seen:
            continue
        seen.add(p)
        todo.extend(deps.get(p, []))
        todo.extend(provides.get(p, []))
    return seen


def main():
    installed = install_deps_packages()
    closure = provided(installed | BASE_PACKAGES)
    known = table()
    ours = project_programs()
    problems, used = [], {}
    for root, dirs, files in os.walk(os.path.join(top, "tests")):
        dirs[:] = [d for d in dirs if d not in ("fixtures", "node_modules", "__pycache__", "corpus")]
        if os.path.relpath(root, top) == "tests/data/svc/bin":
            continue  # the stand-ins themselves
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, top)
            if name.endswith(".sh") or (not os.path.splitext(name)[1] and read(path).startswith("#!/bin/sh")):
                progs = shell_commands(read(path))
            elif name.endswith((".cpp", ".h", ".py", ".mjs", ".js")):
                progs = argv_programs(read(path))
            else:
                continue
            for p in progs:
                if p in ours or p.startswith("test_"):
                    continue
                used.setdefault(p, rel)
    for scripted in ("scripts/run-fuzz.sh",):
        for p in shell_commands(read(os.path.join(top, scripted))):
            used.setdefault(p, scripted)
    checked = 0
    located = {p: system_program(p) for p in used}
    holders = owners([f for f in located.values() if f])
    for program, where in sorted(used.items()):
        package = known.get(program)
        found = located[program]
        if package is None and found is None:
            continue  # not a program (a word the scan cannot tell apart), and nothing to install
        checked += 1
        if os.environ.get("VERBOSE"):
            print("%-24s %-22s %s" % (program, package or "", where))
        if found is not None:
            holder = holders[found]
            if holder is None:
                problems.append("%s runs `%s`, but %s comes from no Debian package (installed by hand?)"
                                % (where, program, os.path.realpath(found)))
                continue
            if package is not None and holder != package:
                problems.append("scripts/test-programs.txt says `%s` comes from %s, but dpkg says %s"
                                % (program, package, holder))
            package = holder
        if package not in closure:
            problems.append("%s runs `%s` from the Debian package %s, which scripts/install-deps.sh does not install"
                            % (where, program, package))
    for p in problems:
        print("FAIL: " + p)
    print("%d outside programs the tests run, %d problems" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
