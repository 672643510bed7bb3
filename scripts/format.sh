#!/usr/bin/env bash
# Lays out every C++ file of src/, agent/, tests/ and bench/ by .clang-format; with --check, changes
# nothing and fails listing the files whose layout differs.
#   scripts/format.sh [--check]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
command -v clang-format-16 >/dev/null || { echo "format: clang-format-16 is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
mapfile -t files < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'agent/*.h' 'agent/*.cpp' 'tests/*.h' 'tests/*.cpp' \
  'tests/*.c' 'bench/*.h' 'bench/*.cpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--check" ]; then
  mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 clang-format-16 --dry-run 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: %s is not laid out by .clang-format\n' "${bad[@]}" >&2
    echo "format: run scripts/format.sh and commit the result" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files laid out by .clang-format"
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 clang-format-16 -i
fi
