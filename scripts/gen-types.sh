#!/usr/bin/env bash
# Writes the dashboard's TypeScript declarations of the server's records (web/src/lib/records.gen.ts)
# from the field lists, through olvenk-typegen; with --check, fails when the file differs instead.
#   scripts/gen-types.sh [--check] [path/to/olvenk-typegen]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
typegen="${1:-$root/build/test/src/olvenk-typegen}"
out="$root/web/src/lib/records.gen.ts"
[ -x "$typegen" ] || { echo "gen-types: $typegen is missing; build the olvenk-typegen target first" >&2; exit 2; }
fresh="$("$typegen")"
if [ "$check" = 1 ]; then
  if ! diff -u "$out" <(printf '%s\n' "$fresh") >&2; then
    echo "gen-types: $out does not match the server's records; run scripts/gen-types.sh and commit the result" >&2
    exit 1
  fi
  exit 0
fi
printf '%s\n' "$fresh" >"$out"
