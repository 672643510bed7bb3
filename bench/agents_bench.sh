#!/usr/bin/env bash
# Agents against a running server: 200 agents polling their session every 3 seconds for a minute
# (server CPU share, p99 latency), then the install image to 16 clients at once, unlimited beside
# nginx on the same file, and limited to 800 Mbit/s per download (accuracy of the limit).
# Usage: agents_bench.sh <bench binaries folder> <olvenk binary> <work folder>.
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
b="$1"
olvenk="$2"
work="$3/agents"
mkdir -p "$work"
port=18191
nginx_port=18192
size=$((4 << 30))

"$b/bench_agents_setup" "$work/data" "$work/content" 200 "$size" 0 >"$work/tokens"
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":$port,"httpsPort":0,"listenAddr":"127.0.0.1"}
JSON
server_pid=
start_server() {
  "$olvenk" serve --config "$work/config.json" >"$work/serve.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/api/health" >/dev/null && return; sleep 0.2; done
  echo "server did not start" >&2
  exit 1
}
stop_server() { kill -TERM "$server_pid"; wait "$server_pid" || true; }
trap 'kill $server_pid ${nginx_pid:-} 2>/dev/null || true' EXIT
start_server

python3 - "$port" "$work/tokens" "$server_pid" <<'PY'
import http.client, os, random, sys, threading, time
port, tokens, pid = int(sys.argv[1]), open(sys.argv[2]).read().split(), int(sys.argv[3])
tick = os.sysconf("SC_CLK_TCK")
def cpu():
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tick
lat, errors, lock = [], [0], threading.Lock()
stop = time.monotonic() + 60
def agent(token):
    time.sleep(random.random() * 3)
    c = http.client.HTTPConnection("127.0.0.1", port)
    while time.monotonic() < stop:
        t = time.perf_counter()
        try:
            c.request("GET", "/api/agent/session", headers={"Authorization": "Bearer " + token})
            r = c.getresponse(); r.read()
            ok = r.status == 200
        except Exception:
            c.close(); c = http.client.HTTPConnection("127.0.0.1", port); ok = False
        d = time.perf_counter() - t
        with lock:
            lat.append(d)
            if not ok: errors[0] += 1
        time.sleep(max(0, 3 - d))
c0, t0 = cpu(), time.monotonic()
threads = [threading.Thread(target=agent, args=(t,)) for t in tokens]
for t in threads: t.start()
for t in threads: t.join()
c1, t1 = cpu(), time.monotonic()
lat.sort()
p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
print(f"{len(tokens)} agents, {len(lat)} polls in {t1 - t0:.0f} s, {errors[0]} errors")
print(f"server CPU share: {100 * (c1 - c0) / (t1 - t0):.2f} % of one core")
print(f"latency median {p(0.5):.2f} ms, p99 {p(0.99):.2f} ms")
PY

token=$(head -1 "$work/tokens")
image=$(find "$work/content/images" -name install.wim)
nginx_conf "$work" "  server { listen 127.0.0.1:$nginx_port; location = /install.wim { alias $image; } }"
nginx_start "$work"
sleep 0.5

sixteen() {  # url, extra curl options...; prints one "bytes seconds" line per client
  local url=$1; shift
  local pids=()
  for i in $(seq 16); do
    curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$@" "$url" >"$work/dl.$i" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  cat "$work"/dl.*
  rm -f "$work"/dl.*
}
aggregate() { python3 -c '
import sys
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
print(sum(b for b, _ in rows) / max(t for _, t in rows) / 1048576)'; }

ours=$(sixteen "http://127.0.0.1:$port/api/agent/image" -H "Authorization: Bearer $token" | aggregate)
peer=$(sixteen "http://127.0.0.1:$nginx_port/install.wim" | aggregate)
python3 - "$ours" "$peer" <<'PY'
import sys
ours, peer = float(sys.argv[1]), float(sys.argv[2])
print(f"16 x 4 GiB install image, unlimited: olvenk {ours:.0f} MiB/s, nginx {peer:.0f} MiB/s, ratio {ours/peer:.2f}")
PY

stop_server
"$b/bench_agents_setup" "$work/data" "$work/content" 0 0 800 >/dev/null
start_server
sixteen "http://127.0.0.1:$port/api/agent/image" -H "Authorization: Bearer $token" --max-time 20 | python3 -c '
import sys
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
target = 800e6 / 8
rates = [b / t for b, t in rows]
worst = max(abs(r - target) / target for r in rates)
print(f"16 downloads limited to 800 Mbit/s each: mean {sum(rates) / len(rates) / 1e6:.1f} MB/s per download "
      f"(target {target / 1e6:.0f}), aggregate {sum(rates) / 1048576:.0f} MiB/s, worst deviation {100 * worst:.1f} %")'
stop_server
kill "$nginx_pid" 2>/dev/null || true
rm -rf "$work"
