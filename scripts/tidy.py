#!/usr/bin/env python3
"""Runs clang-tidy with the project's .clang-tidy over every source file of src/ and agent/.

Usage: tidy.py [--fix] [--jobs N] [--checks LIST] [--no-cache] [--filter REGEX] <build dir>...

The compile commands of each build folder are used (the first folder that compiles a file wins),
so the MinGW build adds the Windows-only files. A file whose check passed is remembered in a cache
(like ccache: $XDG_CACHE_HOME/olvenk/tidy) under a key made of clang-tidy's version, the
configuration, the compile command and the content of every file the build recorded the object
depending on; only a change to one of them checks the file again. Exits 1 and prints the
diagnostics when any file fails. With --fix, clang-tidy's fixes are applied over every source
file the build folders compile, tests included (the cache is not used)."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIDY = "clang-tidy-16"
APPLY = "clang-apply-replacements-16"
# libstdc++ 12 offers std::expected only to compilers announcing C++20 concepts in full, which
# clang 16 does not yet; its support is complete enough for our code.
EXTRA = ["-std=c++2b", "-U__cpp_concepts", "-D__cpp_concepts=202002L"]


_cxx_includes = {}


def cross_includes(command):
    """Clang finds a cross compiler's target but not its C++ library: the MinGW compiler's own
    C++ include folders, given explicitly."""
    compiler = shlex.split(command)[0]
    if "mingw" not in os.path.basename(compiler):
        return []
    if compiler not in _cxx_includes:
        out = subprocess.run([compiler, "-xc++", "-E", "-v", os.devnull], capture_output=True, text=True).stderr
        dirs = re.findall(r"(?m)^ (\S+/include/c\+\+\S*)$", out)
        _cxx_includes[compiler] = ["-nostdinc++"] + [f"-isystem{d}" for d in dirs]
    return _cxx_includes[compiler]


def compile_entries(build_dirs, every_source=False):
    """Source file (relative to the root) -> how its first build folder compiles it: src/ and
    agent/, or with every_source the tests, benchmarks and fuzz targets too (a rename made by
    --fix must reach every use)."""
    prefixes = ("src/", "agent/") + (("tests/", "bench/", "fuzz/") if every_source else ())
    entries = {}
    for b in build_dirs:
        db = os.path.join(b, "compile_commands.json")
        if not os.path.exists(db):
            sys.exit(f"tidy: {db} is missing (build that folder first)")
        for e in json.load(open(db)):
            rel = os.path.relpath(e["file"], ROOT)
            if not rel.startswith(prefixes) or rel in entries:
                continue
            args = shlex.split(e["command"])
            obj = args[args.index("-o") + 1] if "-o" in args else None
            entries[rel] = {"build": b, "dir": e["directory"], "command": e["command"], "object": obj}
    return entries


def recorded_deps(build_dir):
    """object (relative to the build folder) -> the files the last build saw it include."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.startswith(" ") and line.endswith(")") and ": #deps" in line:
            current = line.split(": #deps")[0]
            deps[current] = [] if "(VALID)" in line else None
        elif line.startswith("    ") and current is not None and deps[current] is not None:
            deps[current].append(os.path.normpath(os.path.join(build_dir, line.strip())))
    return deps


_digests = {}


def file_digest(path):
    if path not in _digests:
        try:
            if path.startswith("/usr/"):
                st = os.stat(path)  # system headers change only with a package
                _digests[path] = f"{st.st_size}:{st.st_mtime_ns}"
            else:
                _digests[path] = hashlib.sha256(open(path, "rb").read()).hexdigest()
        except OSError:
            _digests[path] = "missing"
    return _digests[path]


def config_files(rel):
    """The .clang-tidy files that apply to a source file, from the root down."""
    found, parts = [], os.path.dirname(rel).split("/")
    for i in range(len(parts) + 1):
        p = os.path.join(ROOT, *parts[:i], ".clang-tidy")
        if os.path.exists(p):
            found.append(p)
    return found


def cache_key(rel, entry, deps, version, checks):
    deps_of = deps.get(entry["build"], {}).get(entry["object"])
    if not deps_of:
        return None
    h = hashlib.sha256()
    h.update(version.encode())
    h.update(repr((checks, EXTRA, entry["command"])).encode())
    for c in config_files(rel):
        h.update(open(c, "rb").read())
    for d in sorted(set(deps_of)):
        h.update(f"{d}={file_digest(d)}\n".encode())
    return h.hexdigest()


def run_one(rel, entry, checks, fix_dir):
    cmd = [TIDY, "--quiet", "-p", entry["build"], os.path.join(ROOT, rel)]
    cmd += [f"--extra-arg={a}" for a in EXTRA + cross_includes(entry["command"])]
    if checks:
        cmd.append(f"--checks={checks}")
    if fix_dir:
        cmd.append(f"--export-fixes={os.path.join(fix_dir, rel.replace('/', '_'))}.yaml")
    p = subprocess.run(cmd, capture_output=True, text=True)
    # clang-tidy prints "N warnings generated." for suppressed ones; keep the diagnostics only.
    text = "\n".join(l for l in (p.stdout + p.stderr).splitlines()
                     if not re.match(r"^\d+ warnings?( and \d+ errors?)? generated\.$", l)
                     and not l.startswith("Suppressed ") and "Use -header-filter" not in l
                     and "Use -system-headers" not in l)
    return p.returncode, text


def keep_own_fixes(fix_dir):
    """Drops the fixes of diagnostics outside src/ and agent/ (a test's own helpers are not held to
    the convention, and renaming a fixture's method after a type would break it); the fixes kept
    still rename every use, tests included."""
    import yaml
    own = (os.path.join(ROOT, "src") + "/", os.path.join(ROOT, "agent") + "/")
    for name in os.listdir(fix_dir):
        path = os.path.join(fix_dir, name)
        doc = yaml.safe_load(open(path)) or {}
        diags = [d for d in doc.get("Diagnostics") or []
                 if d.get("DiagnosticMessage", {}).get("FilePath", "").startswith(own)]
        doc["Diagnostics"] = diags
        yaml.safe_dump(doc, open(path, "w"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--fix", action="store_true")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--checks", default="")
    ap.add_argument("--no-cache", action="store_true")
    ap.add_argument("--filter", default="")
    a = ap.parse_args()
    if shutil.which(TIDY) is None:
        sys.exit(f"tidy: {TIDY} is not installed (scripts/install-deps.sh installs it)")
    builds = [os.path.abspath(b) for b in a.builds]
    entries = compile_entries(builds, every_source=a.fix)
    if a.filter:
        entries = {k: v for k, v in entries.items() if re.search(a.filter, k)}
    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True).stdout
    use_cache = not (a.fix or a.no_cache)
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "olvenk", "tidy")
    deps = {b: recorded_deps(b) for b in builds} if use_cache else {}
    fix_dir = tempfile.mkdtemp(prefix="olvenk-tidy-fixes-") if a.fix else None
    todo, cached, keys = [], 0, {}
    for rel, e in sorted(entries.items()):
        key = cache_key(rel, e, deps, version, a.checks) if use_cache else None
        if key and os.path.exists(os.path.join(cache, key)):
            cached += 1
            continue
        keys[rel] = key
        todo.append(rel)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(run_one, rel, entries[rel], a.checks, fix_dir): rel for rel in todo}
        for f in concurrent.futures.as_completed(futures):
            rel = futures[f]
            rc, text = f.result()
            if rc != 0 or re.search(r"(warning|error):", text):
                failed.append(rel)
                print(f"== {rel}\n{text}", flush=True)
            elif keys.get(rel):
                os.makedirs(cache, exist_ok=True)
                open(os.path.join(cache, keys[rel]), "w").close()
    if fix_dir:
        keep_own_fixes(fix_dir)
        subprocess.run([APPLY, fix_dir], check=False)
        shutil.rmtree(fix_dir, ignore_errors=True)
    print(f"tidy: {len(entries)} files, {cached} unchanged since they passed, {len(todo)} checked, {len(failed)} failed")
    return 1 if failed and not a.fix else 0


if __name__ == "__main__":
    sys.exit(main())
