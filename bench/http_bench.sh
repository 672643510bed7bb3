#!/usr/bin/env bash
# The HTTP frame beside nginx in the same run: one and 32 concurrent 1 GiB downloads, small JSON
# requests with wrk, and 500 idle event streams. Usage: http_bench.sh <bench binaries folder> <work folder>.
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
b="$1"
work="$2/http"
mkdir -p "$work/www"
ours_port=18181
nginx_port=18182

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
trap 'kill $ours_pid $nginx_pid 2>/dev/null || true; wait 2>/dev/null || true' EXIT
sleep 1

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

one() {  # best of three single downloads, MiB/s
  local best=0
  for _ in 1 2 3; do
    s=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$1/files/big.bin")
    best=$(python3 -c "print(max($best, $s / 1048576))")
  done
  echo "$best"
}

many() {  # 32 at once: aggregate MiB/s; peak RSS of pid $2 (KiB) in $work/peak
  local port=$1 pid=$2
  echo 0 >"$work/peak"
  ( while true; do r=$(rss_kib "$pid"); p=$(cat "$work/peak"); [ "$r" -gt "$p" ] && echo "$r" >"$work/peak"; sleep 0.1; done ) &
  local sampler=$!
  local t0 t1
  t0=$(date +%s.%N)
  for _ in $(seq 32); do curl -s -o /dev/null "http://127.0.0.1:$port/files/big.bin" & done
  wait $(jobs -p | grep -v "^$sampler$" | grep -v "^$ours_pid$" | grep -v "^$nginx_pid$") 2>/dev/null || true
  t1=$(date +%s.%N)
  kill $sampler 2>/dev/null || true
  wait $sampler 2>/dev/null || true
  python3 -c "print(32 * 1024 / ($t1 - $t0))"
}

echo "-- one 1 GiB download (MiB/s, best of 3)"
o1=$(one $ours_port); n1=$(one $nginx_port)
python3 -c "print(f'olvenk {$o1:8.0f}   nginx {$n1:8.0f}   ratio {$o1/$n1:.2f}  (target 0.8 or better)')"

echo "-- 32 concurrent 1 GiB downloads (aggregate MiB/s)"
idle_rss=$(rss_kib $ours_pid)
# Twice each, alternating, best kept: the machine's other load shifts during the run.
o32=0; n32=0; ours_peak=0
for _ in 1 2; do
  o=$(many $ours_port $ours_pid); p=$(cat "$work/peak")
  o32=$(python3 -c "print(max($o32, $o))"); [ "$p" -gt "$ours_peak" ] && ours_peak=$p
  n=$(many $nginx_port $nginx_pid)
  n32=$(python3 -c "print(max($n32, $n))")
done
python3 -c "print(f'olvenk {$o32:8.0f}   nginx {$n32:8.0f}   ratio {$o32/$n32:.2f}  (target 0.8 or better)')"
echo "olvenk server RSS: idle $((idle_rss / 1024)) MiB, peak during the 32 downloads $((ours_peak / 1024)) MiB (target under 64 MB)"

echo "-- small JSON route vs nginx static file, wrk 64 connections, 10 s"
ow=$(wrk -t2 -c64 -d10s "http://127.0.0.1:$ours_port/api/small" | awk '/Requests\/sec/ {print $2}')
nw=$(wrk -t2 -c64 -d10s "http://127.0.0.1:$nginx_port/small.json" | awk '/Requests\/sec/ {print $2}')
python3 -c "print(f'olvenk {$ow:10.0f} req/s   nginx {$nw:10.0f} req/s   ratio {$ow/$nw:.2f}')"

echo "-- 500 idle event streams"
before=$(rss_kib $ours_pid)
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
