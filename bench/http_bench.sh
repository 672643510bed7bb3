#!/usr/bin/env bash
# The HTTP frame beside nginx in the same run, the two alternating, 5 rounds each (median
# [min-max], ratio olvenk/nginx): one and 32 concurrent 1 GiB downloads and a small JSON route
# (bench_http_server, the frame alone); the start script and the health route of the release
# olvenk serve against nginx serving a static file of the very same bytes, with wrk -c64; 500
# idle event streams.
# Usage: http_bench.sh <bench binaries folder> <work folder> <olvenk program>.
set -euo pipefail
here="$(dirname "$0")"
. "$here/nginx.sh"
. "$here/olvenk.sh"
b="$1"
work="$2/http"
olvenk="$3"
rounds=5
mkdir -p "$work/www"
ours_port=18181
nginx_port=18182
serve_port=18183
for p in $ours_port $nginx_port $serve_port; do
  if curl -s -o /dev/null "http://127.0.0.1:$p/"; then echo "http_bench: port $p is in use" >&2; exit 1; fi
done

head -c $((1 << 30)) /dev/urandom >"$work/www/big.bin"
printf '{"status":"ok","version":"0.2.0","checks":[{"name":"disk","ok":true}]}\n' >"$work/www/small.json"
cat "$work/www/big.bin" >/dev/null  # both servers read from the page cache

nginx_conf "$work" "  tcp_nopush on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /files/ { alias $work/www/; }
  }"
nginx_start "$work"
"$b/bench_http_server" "$ours_port" "$work/www" >/dev/null &
ours_pid=$!
# The shipped server with only its web server running.
olvenk_config "$work/serve" $serve_port
"$olvenk" serve --config "$work/serve/config.json" >"$work/serve/out.log" 2>&1 &
serve_pid=$!
trap 'kill $ours_pid $nginx_pid $serve_pid 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$serve_port/api/health" && break
  sleep 0.1
done
# nginx serves the very bytes olvenk answers (the health reply's uptime keeps its length).
curl -sf -o "$work/www/start.txt" "http://127.0.0.1:$serve_port/boot/ipxe/start"
curl -sf -o "$work/www/health.json" "http://127.0.0.1:$serve_port/api/health"

kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
row() { python3 "$here/rounds.py" "$@"; }

single() {  # one 1 GiB download, MiB/s
  curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$1/files/big.bin" | python3 -c 'import sys; print(float(sys.stdin.read()) / 1048576)'
}

many() {  # 32 at once: aggregate MiB/s
  local t0 t1 pids=()
  t0=$(date +%s.%N)
  for _ in $(seq 32); do curl -s -o /dev/null "http://127.0.0.1:$1/files/big.bin" & pids+=($!); done
  wait "${pids[@]}"
  t1=$(date +%s.%N)
  python3 -c "print(32 * 1024 / ($t1 - $t0))"
}

wrk_run() {  # url -> "<req/s> <p99 ms>"
  wrk -t2 -c64 -d5s --latency "$1" | python3 -c '
import re, sys
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
v, u = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", text).groups()
print(rps, float(v) * {"us": 0.001, "ms": 1, "s": 1000}[u])'
}

# Runs "<command for olvenk>" and "<command for nginx>" in turn, rounds times, switching which
# goes first each round; each command prints one line of numbers. Fills ours_out and peer_out.
alternate() {
  ours_out=()
  peer_out=()
  for r in $(seq $rounds); do
    if [ $((r % 2)) -eq 1 ]; then
      ours_out+=("$(eval "$1")")
      peer_out+=("$(eval "$2")")
    else
      peer_out+=("$(eval "$2")")
      ours_out+=("$(eval "$1")")
    fi
  done
}
col() { local i=$1; shift; for line in "$@"; do echo "$line" | cut -d' ' -f"$i"; done | tr '\n' ' '; }

echo "-- one 1 GiB download (MiB/s)"
alternate "single $ours_port" "single $nginx_port"
row "single download" MiB/s rate nginx "${ours_out[*]}" "${peer_out[*]}" "0.8 or better"

echo "-- 32 concurrent 1 GiB downloads (aggregate MiB/s)"
idle_rss=$(kib $ours_pid VmRSS)
echo 5 >"/proc/$ours_pid/clear_refs"
alternate "many $ours_port" "many $nginx_port"
row "32 downloads" MiB/s rate nginx "${ours_out[*]}" "${peer_out[*]}" "0.8 or better"
echo "bench_http_server memory: $((idle_rss / 1024)) MiB idle, peak $(($(kib $ours_pid VmHWM) / 1024)) MiB during the downloads (target under 64 MB)"

echo "-- wrk -c64, 5 s a round: olvenk serve against nginx serving the same bytes as a static file"
serve_rss=$(kib $serve_pid VmRSS)
echo 5 >"/proc/$serve_pid/clear_refs"
for route in "/boot/ipxe/start start.txt" "/api/health health.json"; do
  set -- $route
  alternate "wrk_run http://127.0.0.1:$serve_port$1" "wrk_run http://127.0.0.1:$nginx_port/$2"
  row "$1 ($(stat -c %s "$work/www/$2") B)" req/s rate nginx "$(col 1 "${ours_out[@]}")" "$(col 1 "${peer_out[@]}")" "0.8 or better"
  row "$1 p99" ms time nginx "$(col 2 "${ours_out[@]}")" "$(col 2 "${peer_out[@]}")" "2.0 or less"
done
echo "olvenk serve memory: $((serve_rss / 1024)) MiB before, peak $(($(kib $serve_pid VmHWM) / 1024)) MiB under wrk"

echo "-- small JSON route of the frame alone (bench_http_server) against nginx small.json: inline, and on a worker thread"
for path in /api/small /api/small-worker; do
  alternate "wrk_run http://127.0.0.1:$ours_port$path" "wrk_run http://127.0.0.1:$nginx_port/small.json"
  row "$path" req/s rate nginx "$(col 1 "${ours_out[@]}")" "$(col 1 "${peer_out[@]}")"
  row "$path p99" ms time nginx "$(col 2 "${ours_out[@]}")" "$(col 2 "${peer_out[@]}")"
done

echo "-- 500 idle event streams"
before=$(kib $ours_pid VmRSS)
python3 - "$ours_port" "$ours_pid" "$before" <<'PY'
import socket, subprocess, sys, time
port, pid, before = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
def latency():
    out = []
    for _ in range(20):
        t = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", f"http://127.0.0.1:{port}/api/small"],
                           capture_output=True, text=True).stdout
        out.append(float(t) * 1000)
    out.sort()
    return out[len(out) // 2]
base = latency()
socks = []
for _ in range(500):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: bench\r\n\r\n")
    socks.append(s)
for s in socks:
    s.settimeout(5)
    data = b""
    while b"retry:" not in data:
        data += s.recv(4096)
time.sleep(1)
after = rss()
busy = latency()
print(f"server RSS {before // 1024} MiB before, {after // 1024} MiB with 500 streams "
      f"({(after - before) / 500:.1f} KiB per stream); one request's latency {base:.2f} ms alone, {busy:.2f} ms beside them")
for s in socks:
    s.close()
PY
rm -f "$work/www/big.bin"
