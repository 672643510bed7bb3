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

echo
"$top/bench/media_bench.sh" "$b" "$work"

echo
echo "== manifest reader: ParseYAML vs PyYAML on libyaml (CBaseLoader: the same tree, every scalar a string)"
fixtures="${OLVENK_FIXTURES:-$top/tests/data/fixtures}"
OLVENK_FIXTURES="$fixtures" "$b/bench_yaml" --benchmark_min_time=0.5 \
  --benchmark_out="$work/yaml.json" --benchmark_out_format=json
for mib in 1 8; do "$b/bench_yaml" --emit "$work/synthetic-$mib.yaml" "$mib"; done
python3 - "$work/yaml.json" "$work" "$fixtures/winget" <<'PY'
import glob, json, os, sys, time
import yaml
runs = {r["name"]: r for r in json.load(open(sys.argv[1]))["benchmarks"]}
def ours(name):
    return runs[name]["bytes_per_second"] / 2**20
# CPU time on both sides (Google Benchmark's bytes_per_second is per CPU second), so other
# load on the machine does not tilt the ratio.
def peer(texts, min_time=1.0):
    size, best, spent = sum(len(t.encode()) for t in texts), float("inf"), 0.0
    while spent < min_time:
        t0 = time.process_time()
        for t in texts:
            yaml.load(t, Loader=yaml.CBaseLoader)
        dt = time.process_time() - t0
        best, spent = min(best, dt), spent + dt
    return size / best / 2**20
files = [open(p, encoding="utf-8").read() for p in glob.glob(sys.argv[3] + "/**/*.yaml", recursive=True)]
rows = [("fixtures (%d files)" % len(files), ours("BM_Fixtures"), peer(files))]
for mib in (1, 8):
    text = open(os.path.join(sys.argv[2], "synthetic-%d.yaml" % mib), encoding="utf-8").read()
    rows.append(("synthetic %d MiB" % mib, ours("BM_Synthetic/%d" % mib), peer([text])))
print("%-22s %14s %14s %8s" % ("input", "ParseYAML MB/s", "libyaml MB/s", "ratio"))
for name, a, p in rows:
    print("%-22s %14.1f %14.1f %7.1fx" % (name, a, p, a / p))
t = {m: runs["BM_Synthetic/%d" % m]["cpu_time"] for m in (1, 2, 4, 8)}
print("synthetic CPU time (ms): " + ", ".join("%d MiB %.1f" % (m, t[m]) for m in (1, 2, 4, 8)) +
      "; 8 MiB / 1 MiB = %.2f (8.0 is linear)" % (t[8] / t[1]))
PY

echo
echo "== deployment engine: Resolve + OrderApps, 16-level chain, 300 applications with dependencies"
"$b/bench_deploy" --benchmark_min_time=0.5

echo
echo "== driver catalogs and cabinets: ParseDell vs xmllint --stream, ExtractFirstFromCAB vs cabextract"
d="$work/drivers"
mkdir -p "$d"
# Best wall time and peak resident memory of a command over n runs, each a fresh process
# (memory through GNU time, which starts the command from a small process of its own).
cat >"$d/best.py" <<'PY'
import os, subprocess, sys, tempfile, time
n, argv = int(sys.argv[1]), sys.argv[2:]
best, rss = 1e9, 0
with tempfile.NamedTemporaryFile() as f:
    for _ in range(n):
        t = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit(f"{argv[0]} failed")
        rss = max(rss, int(open(f.name).read().split()[-1]))
print(f"{best:.4f} {rss}")
PY
dell_xml="$top/tests/data/fixtures/driver-catalogs/dell/DriverPackCatalog-2022-10.xml"
cat "$dell_xml" >/dev/null
read -r ours_s ours_kb < <(python3 "$d/best.py" 10 "$b/bench_drivers" parse dell "$dell_xml" 1)
read -r peer_s peer_kb < <(python3 "$d/best.py" 10 xmllint --stream --noout "$dell_xml")
read -r per_parse entries growth < <("$b/bench_drivers" parse dell "$dell_xml" 20)
python3 - "$ours_s" "$ours_kb" "$peer_s" "$peer_kb" "$per_parse" "$entries" <<'PY'
import sys
os_, ok, ps, pk, per, n = map(float, sys.argv[1:])
print(f"ParseDell (2.5 MB, {int(n)} entries) process {os_*1000:7.1f} ms  peak {ok/1024:6.1f} MiB  (in process {per*1000:.1f} ms a parse)")
print(f"xmllint --stream       process {ps*1000:7.1f} ms  peak {pk/1024:6.1f} MiB")
print(f"ratio (xmllint time / ParseDell time): {ps/os_:.2f}; memory ratio (ours / xmllint): {ok/pk:.2f}  (best of 10)")
PY

# 50 MB of catalog text broken up by random runs, in one MSZIP cabinet made by gcab.
python3 - "$d/big.bin" "$top/tests/data/fixtures/driver-catalogs" <<'PY'
import random, sys
rnd = random.Random(15)
text = open(sys.argv[2] + "/hp/HPClientDriverPackCatalog.xml", "rb").read()
text += open(sys.argv[2] + "/dell/DriverPackCatalog-2022-10.xml", "rb").read()
out, pos, size = bytearray(), 0, 50 * 1000 * 1000
while len(out) < size:
    out += text[pos:pos + 20000]
    pos = (pos + 20000) % len(text)
    out += rnd.randbytes(3000)
open(sys.argv[1], "wb").write(out[:size])
PY
(cd "$d" && gcab -c -z -n big.cab big.bin)
rm -f "$d/big.bin"
mkdir -p "$d/ours" "$d/peer"
cat "$d/big.cab" >/dev/null
read -r ours_s ours_kb < <(python3 "$d/best.py" 5 "$b/bench_drivers" cab "$d/big.cab" "$d/ours")
read -r peer_s peer_kb < <(python3 "$d/best.py" 5 cabextract -q -d "$d/peer" "$d/big.cab")
cmp -s "$d/ours/first.out" "$d/peer/big.bin" || echo "MISMATCH: ExtractFirstFromCAB and cabextract disagree"
python3 - "$ours_s" "$ours_kb" "$peer_s" "$peer_kb" "$(stat -c %s "$d/big.cab")" <<'PY'
import sys
os_, ok, ps, pk, size = map(float, sys.argv[1:])
print(f"cabinet {size/1e6:.1f} MB MSZIP holding 50 MB")
print(f"ExtractFirstFromCAB {os_:6.3f} s  peak {ok/1024:6.1f} MiB  {50/os_:6.0f} MB/s out")
print(f"cabextract          {ps:6.3f} s  peak {pk/1024:6.1f} MiB  {50/ps:6.0f} MB/s out")
print(f"ratio (cabextract time / ExtractFirstFromCAB time): {ps/os_:.2f}  (target 1.0 or better; best of 5)")
PY
rm -rf "$d"

echo
echo "== TFTP against atftpd and tftpd-hpa (namespaces)"
"$top/bench/tftp_bench.sh" "$b"

echo
echo "== Secure Boot path: boot.wim over TFTP (atftp client) against atftpd, and over HTTP"
"$top/bench/secure_boot_bench.sh" "$top/build/release/olvenk"

echo
echo "== DHCP: ProxyDHCP and full mode with 10,000 leases against dnsmasq (namespaces)"
"$top/bench/dhcp_bench.sh" "$b"

echo
echo "== HTTP frame vs nginx"
"$top/bench/http_bench.sh" "$b" "$work" "$top/build/release/olvenk"

echo
echo "== agents: 200 polling agents, and the install image to 16 clients (unlimited vs nginx, and limited)"
"$top/bench/agents_bench.sh" "$b" "$top/build/release/olvenk" "$work"

echo
echo "== application library: collectGarbage over 5,000 blobs and 500 applications vs find"
"$b/bench_apps" --benchmark_min_time=0.5 --benchmark_format=json >"$work/apps.json"
python3 - "$work/apps.json" <<'PY'
import json, sys
rows = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
idle, removing = rows["BM_CollectGarbageNothingToRemove"], rows["BM_CollectGarbageRemoving2500"]
find, delete = rows["BM_FindPeer"], rows["BM_FindDeletePeer"]
print(f"collectGarbage, nothing to remove        {idle:8.2f} ms")
print(f"find -type f -mmin +60                   {find:8.2f} ms")
print(f"ratio (find time / collectGarbage time): {find/idle:.2f}")
print(f"collectGarbage, removing 2,500           {removing:8.2f} ms")
print(f"find -type f -mmin +60 -delete           {delete:8.2f} ms")
print(f"ratio (find -delete time / collectGarbage time): {delete/removing:.2f}")
PY

echo
echo "== management API: overview, deployment list, CSV export, event streams"
"$top/bench/mgmt_bench.sh" "$b" "$work"

echo
echo "== uploads: a 2 GiB installer and a 4 GiB ISO through the management API vs nginx and cp"
"$top/bench/uploads_bench.sh" "$top/build/release/olvenk" "$work"

echo
echo "== dashboard: bundle size (gzip) and first contentful paint of the Bench with 500 deployments"
if command -v node >/dev/null 2>&1 && [ -x /usr/bin/chromium ] && [ -f "$top/web/dist/index.html" ]; then
  node "$top/bench/dashboard_bench.mjs" "$top/build/release/olvenk"
else
  echo "skipped: needs Node.js, /usr/bin/chromium and a built web/dist"
fi

echo
echo "== agent Download of a 2 GiB file vs curl (HTTP frame on loopback), and resuming after a cut at half"
"$top/bench/agent_download_bench.sh" "$b" "$work"
