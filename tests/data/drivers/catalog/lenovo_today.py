#!/usr/bin/env python3
"""Makes a copy of an older Lenovo catalogv2.xml in today's form, for the tests.

Usage: lenovo_today.py OLD NEW
The older edition's SCCM elements carry only version; today's also carry os and crc. Every
SCCM element gets os="win10" (the packs of that edition are all Windows 10 ones) and, as its
crc, the SHA-256 of its link in upper-case hex (so the reader's lower-casing shows); the rest
of the file is copied byte for byte."""
import hashlib
import re
import sys


def add(m):
    link = m.group(2).strip()
    crc = hashlib.sha256(link.encode()).hexdigest().upper()
    return f'<SCCM os="win10" crc="{crc}"{m.group(1)}>{m.group(2)}</SCCM>'


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        old = f.read()
    new, n = re.subn(r"<SCCM([^>]*)>([^<]*)</SCCM>", add, old)
    if n == 0:
        sys.exit("no SCCM elements found")
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as f:
        f.write(new)


if __name__ == "__main__":
    main()
