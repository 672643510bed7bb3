#!/usr/bin/env bash
# Runs every benchmark side by side with its peer and prints the ratios.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
b="$top/build/bench/bench"
work="$(mktemp -d /tmp/olvenk-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== record store"
"$b/bench_store" --benchmark_min_time=0.5

echo
echo "== core services: event fan-out and the job queue"
"$b/bench_core" --benchmark_min_time=0.5

echo
echo "== content store Put vs sha256sum (1 GiB)"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null  # warm the page cache for both
peer=$( { /usr/bin/time -f "%e" sha256sum "$work/big.bin" >/dev/null; } 2>&1 )
ours=$("$b/bench_content_put" "$work/big.bin" "$work/store" | cut -d' ' -f1)
rm -rf "$work/store"
python3 - "$ours" "$peer" <<'PY'
import sys
ours, peer = float(sys.argv[1]), float(sys.argv[2])
mb = 1024
print(f"olvenk Put   {ours:6.2f} s  {mb/ours:7.0f} MiB/s")
print(f"sha256sum    {peer:6.2f} s  {mb/peer:7.0f} MiB/s")
print(f"ratio (sha256sum time / Put time): {peer/ours:.2f}  (target 0.9 or better)")
PY
rm -f "$work/big.bin"

echo
echo "== idle olvenk serve resident memory"
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":18090,"httpsPort":0,"listenAddr":"127.0.0.1"}
JSON
"$top/build/release/olvenk" serve --config "$work/config.json" >/dev/null 2>&1 &
pid=$!
sleep 5
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
kill -TERM $pid; wait $pid || true
echo "idle RSS: $((rss / 1024)) MiB (${rss} KiB; target under 30 MB)"
