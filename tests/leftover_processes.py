#!/usr/bin/env python3
"""Runs after every other test of the suite: finds the processes the suite's tests started that are
still alive (each test runs with the marker variable in its environment, and children inherit it),
names them, ends them and fails. A short grace period lets processes that are on their way out
(wineserver lingers a few seconds after its last client) end by themselves.

usage: leftover_processes.py <NAME=VALUE marker> [grace seconds]"""
import os
import signal
import sys
import time


def marked(marker):
    """PID -> command line of every other process whose environment holds the marker."""
    me = os.getpid()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            if marker not in env:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{entry}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if state != b"Z":  # a zombie is only waiting for its parent
            found[int(entry)] = cmd or f"[{entry}]"
    return found


def main():
    marker = sys.argv[1].encode()
    grace = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    deadline = time.monotonic() + grace
    left = marked(marker)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = marked(marker)
    if not left:
        print("no process of the test suite is left running")
        return 0
    for pid, cmd in sorted(left.items()):
        print(f"left running by a test: {pid} {cmd}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    print(f"FAIL: {len(left)} process(es) outlived the test that started them (ended now)")
    return 1


if __name__ == "__main__":
    sys.exit(main())
