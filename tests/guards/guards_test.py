#!/usr/bin/env python3
"""Shows that each convention the build checks refuses a violation.

  guards_test.py nodiscard <source dir> <c++ compiler> <warning flags...>
      a dropped Status fails to compile with the build's warning flags; the same call handled compiles
  guards_test.py naming <source dir>
      the project's clang-tidy configuration refuses each name that breaks the convention, and
      passes the same code named as the convention wants
"""
import os
import subprocess
import sys


def compile_fixture(src, cxx, flags, *defines):
    cmd = [cxx, "-std=c++23", "-fsyntax-only", *flags, *defines, "-I", os.path.join(src, "src"),
           os.path.join(src, "tests", "guards", "dropped_status.cpp")]
    return subprocess.run(cmd, capture_output=True, text=True)


def nodiscard(src, cxx, *flags):
    kept = compile_fixture(src, cxx, flags, "-DKEEP_IT")
    if kept.returncode != 0:
        sys.exit("a handled Status does not compile:\n" + kept.stderr)
    dropped = compile_fixture(src, cxx, flags)
    if dropped.returncode == 0:
        sys.exit("a dropped Status compiles with " + " ".join(flags))
    if "nodiscard" not in dropped.stderr:
        sys.exit("a dropped Status fails for another reason:\n" + dropped.stderr)
    print("a dropped Status is refused")


def tidy_fixture(src, *defines):
    cmd = ["clang-tidy-16", "--quiet", f"--config-file={os.path.join(src, '.clang-tidy')}",
           os.path.join(src, "tests", "guards", "naming.cpp"), "--", "-std=c++2b", *defines]
    return subprocess.run(cmd, capture_output=True, text=True)


def naming(src):
    kept = tidy_fixture(src, "-DKEEP_IT")
    if kept.returncode != 0:
        sys.exit("names that follow the convention are refused:\n" + kept.stdout + kept.stderr)
    broken = tidy_fixture(src)
    refused = {name for name in ("Proxy", "Full", "registerRoutes", "setOption", "option")
               if f"'{name}'" in broken.stdout}
    missed = {"Proxy", "Full", "registerRoutes", "setOption", "option"} - refused
    if broken.returncode == 0 or missed:
        sys.exit(f"names that break the convention pass: {sorted(missed)}\n" + broken.stdout)
    print("each name that breaks the convention is refused")


if __name__ == "__main__":
    checks = {"nodiscard": nodiscard, "naming": naming}
    if len(sys.argv) < 3 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    checks[sys.argv[1]](*sys.argv[2:])
