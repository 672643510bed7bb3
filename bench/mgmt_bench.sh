#!/usr/bin/env bash
# The management API under load: the overview and the deployment list over 20,000 deployments,
# the CSV export of 100,000, and 200 event streams receiving 1,000 events. The peer is nginx
# serving the very bytes our server generated as static files, in the same run: the ratio is what
# building the reply from the records costs over sending it.
# Usage: mgmt_bench.sh <bench binaries folder> <work folder>.
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
b="$1"
work="$2/mgmt"
mkdir -p "$work"
port=18291
nginx_port=18292
for p in $port $nginx_port; do
  if curl -s -o /dev/null "http://127.0.0.1:$p/"; then echo "mgmt_bench: port $p is in use" >&2; exit 1; fi
done
pid=""
nginx_pid=""
mkdir -p "$work/www/api" "$work/tmp"
nginx_conf "$work" "  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }"

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
start_server() {  # deployments
  : >"$work/serve.out"
  "$b/bench_mgmt" serve "$work/srv" "$port" "$1" >"$work/serve.out" 2>"$work/serve.err" &
  pid=$!
  for _ in $(seq 1200); do
    grep -q ready "$work/serve.out" && return 0
    sleep 0.1
  done
  echo "bench_mgmt serve did not start: $(cat "$work/serve.err")" >&2
  exit 1
}
stop_server() { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=""; }
# Samples the server's resident memory every 50 ms into $work/peak until stopped.
start_sampler() {
  echo 0 >"$work/peak"
  ( while kill -0 "$pid" 2>/dev/null; do
      r=$(rss_kib "$pid"); p=$(cat "$work/peak"); [ "$r" -gt "$p" ] && echo "$r" >"$work/peak"; sleep 0.05
    done ) &
  sampler=$!
}
stop_sampler() { kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; }
trap 'stop_server; [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT

start_server 20000
url="http://127.0.0.1:$port"
read -r o50 o99 obytes < <("$b/bench_mgmt" latency "$url/api/overview" 300)
read -r d50 d99 dbytes < <("$b/bench_mgmt" latency "$url/api/deployments" 100)
curl -s -o "$work/www/api/overview" "$url/api/overview"
curl -s -o "$work/www/api/deployments" "$url/api/deployments"
idle=$(rss_kib "$pid")
start_sampler
read -r e50 e99 got total < <("$b/bench_mgmt" events "$port" 200 1000)
stop_sampler
epeak=$(cat "$work/peak")
stop_server

start_server 100000
loaded=$(rss_kib "$pid")
start_sampler
read -r csv_s csv_bytes < <(curl -s -o "$work/export.csv" -w '%{time_total} %{size_download}\n' "http://127.0.0.1:$port/api/deployments.csv")
stop_sampler
cpeak=$(cat "$work/peak")
rows=$(($(wc -l <"$work/export.csv") - 1))
stop_server

# nginx sends the same bytes as static files.
mv "$work/export.csv" "$work/www/api/deployments.csv"
nginx_start "$work"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/api/overview" && break; sleep 0.05; done
nurl="http://127.0.0.1:$nginx_port"
read -r no50 no99 _ < <("$b/bench_mgmt" latency "$nurl/api/overview" 300)
read -r nd50 nd99 _ < <("$b/bench_mgmt" latency "$nurl/api/deployments" 100)
read -r ncsv_s _ < <(curl -s -o /dev/null -w '%{time_total} %{size_download}\n' "$nurl/api/deployments.csv")
kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""

python3 - "$o50" "$o99" "$obytes" "$d50" "$d99" "$dbytes" "$idle" "$e50" "$e99" "$got" "$total" "$epeak" \
  "$loaded" "$csv_s" "$csv_bytes" "$cpeak" "$rows" "$no50" "$no99" "$nd50" "$nd99" "$ncsv_s" <<'PY'
import sys
a = sys.argv[1:]
no50, no99, nd50, nd99, ncs = map(float, a[17:22])
o50, o99, ob, d50, d99, db = float(a[0]), float(a[1]), int(a[2]), float(a[3]), float(a[4]), int(a[5])
idle, e50, e99, got, total, epeak = int(a[6]), float(a[7]), float(a[8]), int(a[9]), int(a[10]), int(a[11])
loaded, cs, cb, cpeak, rows = int(a[12]), float(a[13]), int(a[14]), int(a[15]), int(a[16])
print(f"GET /api/overview     (20,000 deployments)  median {o50:7.2f} ms  p99 {o99:7.2f} ms  {ob/1024:6.0f} KiB  (target p99 under 50 ms)")
print(f"  nginx, same bytes    median {no50:7.2f} ms  p99 {no99:7.2f} ms  ratio of medians (nginx / olvenk) {no50/o50:.3f}")
print(f"GET /api/deployments  (20,000; 300 listed)   median {d50:7.2f} ms  p99 {d99:7.2f} ms  {db/1024:6.0f} KiB")
print(f"  nginx, same bytes    median {nd50:7.2f} ms  p99 {nd99:7.2f} ms  ratio of medians (nginx / olvenk) {nd50/d50:.3f}")
print(f"200 event streams x 1,000 events: delivery median {e50:.2f} ms  p99 {e99:.2f} ms; delivered {got} of {total}")
print(f"  server memory: {idle/1024:.1f} MiB before, peak {epeak/1024:.1f} MiB while streaming (+{(epeak-idle)/1024:.1f} MiB)")
print(f"GET /api/deployments.csv (100,000 deployments, {rows} rows, {cb/2**20:.1f} MiB): {cs:.2f} s, {cb/2**20/cs:.0f} MiB/s")
print(f"  nginx, same file: {ncs:.3f} s  ratio (nginx / olvenk) {ncs/cs:.3f}")
print(f"  server memory: {loaded/1024:.1f} MiB with the records loaded, peak {cpeak/1024:.1f} MiB during the export (+{(cpeak-loaded)/1024:.1f} MiB)")
PY
