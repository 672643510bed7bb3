#!/usr/bin/env bash
# The agents' Download (libcurl transport) of a 2 GiB file beside curl in the same run, both from
# the HTTP frame on loopback: throughput, and the cost of resuming after a cut at half.
# Usage: agent_download_bench.sh <bench binaries folder> <work folder>.
set -euo pipefail
b="$1"
work="$2/agent-download"
mkdir -p "$work/www" "$work/dest"
port=18191
size=$((2 << 30))
half=$((size / 2))

head -c "$size" /dev/urandom >"$work/www/image.bin"
sha=$(sha256sum "$work/www/image.bin" | cut -d' ' -f1)  # also warms the page cache
"$b/bench_http_server" "$port" "$work/www" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/small" && break; sleep 0.1; done
url="http://127.0.0.1:$port/files/image.bin"

curl_full() {  # seconds for the whole file written to disk
  rm -f "$work/dest/curl.bin"
  curl -sf -o "$work/dest/curl.bin" -w '%{time_total}' "$url"
  rm -f "$work/dest/curl.bin"
}
c1=$(curl_full)
"$b/bench_agent_download" "http://127.0.0.1:$port" /files/image.bin "$size" "$work/dest" "$sha" >"$work/ours.txt"
c2=$(curl_full)
c3=$(curl_full)

# curl resuming a file that holds the first half.
head -c "$half" "$work/www/image.bin" >"$work/dest/curl.bin"
cresume=$(curl -sf -C - -o "$work/dest/curl.bin" -w '%{time_total} %{size_download}' "$url")
csize=$(stat -c %s "$work/dest/curl.bin")
rm -f "$work/dest/curl.bin"
{ /usr/bin/time -f "%e" sha256sum "$work/www/image.bin" >/dev/null; } 2>"$work/sha.txt"

python3 - "$work/ours.txt" "$c1" "$(python3 -c "print(min($c2, $c3))")" "$cresume" "$csize" "$size" "$(cat "$work/sha.txt")" <<'PY'
import sys
rows = {l.split()[0]: l.split()[1:] for l in open(sys.argv[1])}
curl = min(float(sys.argv[2]), float(sys.argv[3]))
cres, cgot = (float(x) for x in sys.argv[4].split())
csize, size, shasum = int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])
mib = size / 1048576
full = float(rows["full"][0]); verified = float(rows["verified"][0])
first = float(rows["first"][0]); kept1 = int(rows["first"][1])
res, got2, kept2 = float(rows["resume"][0]), int(rows["resume"][1]), int(rows["resume"][2])
resent = int(rows["resent"][0])
print(f"Download, 2 GiB (best of 2)     {full:6.2f} s  {mib/full:7.0f} MiB/s")
print(f"curl -o, 2 GiB (best of 3)      {curl:6.2f} s  {mib/curl:7.0f} MiB/s")
print(f"ratio (curl time / Download time): {curl/full:.2f}")
print(f"Download with SHA-256 check     {verified:6.2f} s  {mib/verified:7.0f} MiB/s  (sha256sum alone {shasum:.2f} s)")
print(f"cut at half: first attempt      {first:6.2f} s  kept {kept1} bytes")
print(f"resumed second half             {res:6.2f} s  vs half the full download {full/2:.2f} s: ratio {res/(full/2):.2f}")
print(f"  bytes received on resume {got2}, kept {kept2}; bytes sent twice {resent}")
print(f"curl -C - of the second half    {cres:6.2f} s  vs half its full download {curl/2:.2f} s: ratio {cres/(curl/2):.2f}"
      f"  ({int(cgot)} bytes received, file {'whole' if csize == size else 'WRONG SIZE'})")
print("(the agent's 1 s pause before its second attempt is not counted: the benchmark's clock is a fake one)")
PY
