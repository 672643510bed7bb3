#!/usr/bin/env bash
# Runs one libFuzzer target briefly over its corpus: run-fuzz.sh <binary> <seconds> <corpus-dir>.
# Exits 77 (skipped) when the fuzz build is absent, 1 when the target finds a fault (libFuzzer's
# own code for a crash is 77, which the test suite would count as skipped).
set -euo pipefail
bin="$1" secs="$2" corpus="$3"
[ -x "$bin" ] || { echo "fuzz build missing: $bin"; exit 77; }
work="$(mktemp -d /tmp/olvenk-fuzz-XXXXXX)"
trap 'rm -rf "$work"' EXIT
[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
exec "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=1048576 -timeout=10 -print_final_stats=1 -error_exitcode=1 "$work"
