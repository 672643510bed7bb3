#!/usr/bin/env python3
"""The include check on a small tree of its own: which includes it refuses, and where."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes.py")

# (file, include line, refused)
CASES = [
    ("src/core/a.cpp", "#include <unistd.h>", True),
    ("src/core/b.cpp", "#  include <sys/stat.h>", True),
    ("src/api/routes/a.cpp", "#include <netinet/in.h>", True),
    ("src/cmd/olvenk/a.cpp", "#include <arpa/inet.h>", True),
    ("src/log/a.cpp", "#include <fcntl.h>", True),
    ("src/content/a.cpp", "#include <poll.h>", True),
    ("src/store/a.cpp", "#include <dirent.h>", True),
    ("src/svc/a.cpp", "#include <signal.h>", True),
    ("agent/winsys/fake/a.cpp", "#include <sys/stat.h>", True),
    ("src/core/linuxish/a.cpp", "#include <unistd.h>", True),
    ("src/core/linux.cpp", "#include <unistd.h>", True),
    # the platform folders, and what is standard C++
    ("src/platform/linux/a.cpp", "#include <unistd.h>", False),
    ("src/api/http/linux/a.cpp", "#include <sys/socket.h>", False),
    ("src/svc/linux/a.cpp", "#include <signal.h>", False),
    ("src/core/c.cpp", "#include <csignal>", False),
    ("src/core/d.cpp", "#include <filesystem>", False),
]


class IncludeCheck(unittest.TestCase):
    def test_posix_headers_only_in_linux_folders(self):
        with tempfile.TemporaryDirectory() as root:
            for path, line, _ in CASES:
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write("// one file\n" + line + "\n")
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout)
            refused = {l.split(":", 1)[0] for l in run.stdout.splitlines() if "POSIX header" in l}
            for path, line, want in CASES:
                self.assertEqual(path in refused, want, f"{path}: {line}\n{run.stdout}")
            self.assertIn("src/core/a.cpp:2: core may include the POSIX header unistd.h only in linux/", run.stdout)

    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, "src/platform/linux/a.cpp")
            os.makedirs(os.path.dirname(full))
            with open(full, "w") as f:
                f.write("#include <unistd.h>\n#include \"base/error.h\"\n")
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout)


if __name__ == "__main__":
    unittest.main()
