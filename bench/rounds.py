#!/usr/bin/env python3
"""One row of a side-by-side benchmark: the rounds of olvenk and of its peer as median [min-max]
and the ratio olvenk/peer of the medians (a time ratio below 1, or a rate ratio above 1, is
olvenk ahead).

Usage: rounds.py <label> <unit> <time|rate> <peer name> "<olvenk values>" "<peer values>" [target]
Values are numbers separated by spaces; target is printed beside the ratio when given.
"""
import statistics
import sys


def fmt(v, unit):
    if unit == "req/s":
        return f"{v / 1000:.1f}k"
    if unit in ("ms", "s"):
        return f"{v:.2f}" if v < 10 else f"{v:.1f}"
    return f"{v:.0f}"


def summary(values, unit):
    return f"{fmt(statistics.median(values), unit)} [{fmt(min(values), unit)}-{fmt(max(values), unit)}] {unit}"


def main():
    label, unit, kind, peer = sys.argv[1:5]
    ours = [float(x) for x in sys.argv[5].split()]
    theirs = [float(x) for x in sys.argv[6].split()]
    target = sys.argv[7] if len(sys.argv) > 7 else ""
    ratio = statistics.median(ours) / statistics.median(theirs)
    ahead = ratio < 1 if kind == "time" else ratio > 1
    note = f"  target {target}" if target else ""
    print(f"{label}: olvenk {summary(ours, unit)}   {peer} {summary(theirs, unit)}   "
          f"ratio {ratio:.2f} ({'olvenk ahead' if ahead else 'peer ahead'}){note}")


if __name__ == "__main__":
    main()
