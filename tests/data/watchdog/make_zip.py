#!/usr/bin/env python3
"""Writes a zip archive with the given entries, names taken as they are (also hostile ones).

Usage: make_zip.py OUT.zip NAME=CONTENT [NAME=CONTENT ...]   (split at the first "=")"""
import sys
import zipfile


def main():
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for arg in sys.argv[2:]:
            name, _, content = arg.partition("=")
            z.writestr(zipfile.ZipInfo(name), content, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
