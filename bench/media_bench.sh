#!/usr/bin/env bash
# Windows media side by side with the tools a technician would reach for: ExtractWindows against
# `7z x` of the same nine paths from a 2 GiB UDF ISO made by genisoimage, and wim::ReadFile
# against `wimlib-imagex info` on a WIM of 10 images. Each round runs olvenk, then the peer
# (the order flips every round); 5 rounds; median [min-max] and the ratio of the medians.
# Usage: media_bench.sh <folder with bench_media> [work folder]
set -euo pipefail
bin="$(cd "$1" && pwd)"
rounds=${MEDIA_BENCH_ROUNDS:-5}
work="$(mktemp -d "${2:-/tmp}/olvenk-media-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# summary <label ours> <label peer> <unit> <ours file> <peer file> <ratio text>: median [min-max]
# of both sides and the peer's median over ours (higher is better for olvenk).
summary() {
  python3 - "$@" <<'PY'
import statistics, sys
ours_label, peer_label, unit, ours_file, peer_file, ratio_text = sys.argv[1:]
ours = sorted(float(x) for x in open(ours_file).read().split())
peer = sorted(float(x) for x in open(peer_file).read().split())
fig = lambda v: f"{statistics.median(v):9.3f} {unit}  [{v[0]:.3f}-{v[-1]:.3f}]"
print(f"{ours_label:28s} {fig(ours)}")
print(f"{peer_label:28s} {fig(peer)}")
print(f"{ratio_text}: {statistics.median(peer) / statistics.median(ours):.2f}  (medians of {len(ours)} rounds)")
PY
}

echo "== Windows media: ExtractWindows vs 7z x of the same nine paths (2 GiB ISO), $rounds alternating rounds"
m="$work/media"
mkdir -p "$m/tree/boot" "$m/tree/efi/boot" "$m/tree/efi/microsoft/boot" "$m/tree/sources"
for f in bootmgr bootmgr.efi boot/bcd efi/boot/bootx64.efi efi/microsoft/boot/bcd; do head -c 1048576 /dev/urandom >"$m/tree/$f"; done
head -c $((3 << 20)) /dev/urandom >"$m/tree/boot/boot.sdi"
head -c $((500 << 20)) /dev/urandom >"$m/tree/sources/boot.wim"
head -c $(((2 << 30) - (510 << 20))) /dev/urandom >"$m/tree/sources/install.wim"
genisoimage -quiet -udf -allow-limited-size -iso-level 3 -o "$m/win.iso" "$m/tree" 2>/dev/null
rm -rf "$m/tree"
cat "$m/win.iso" >/dev/null  # warm the page cache for both
nine=(bootmgr bootmgr.efi boot/bcd boot/boot.sdi efi/microsoft/boot/bcd efi/boot/bootx64.efi sources/boot.wim
      sources/install.wim sources/install.esd)
ours() { rm -rf "$m/out"; sync; "$bin/bench_media" extract "$m/win.iso" "$m/out" >>"$work/extract.ours"; }
peer() {
  rm -rf "$m/out"; sync
  { /usr/bin/time -f "%e" 7z x -y -bd -ssc- -o"$m/out" -- "$m/win.iso" "${nine[@]}" >/dev/null; } 2>>"$work/extract.peer"
}
: >"$work/extract.ours"; : >"$work/extract.peer"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then ours; peer; else peer; ours; fi
done
rm -rf "$m/out" "$m/win.iso"
summary "olvenk ExtractWindows" "7z x" "s" "$work/extract.ours" "$work/extract.peer" "ratio (7z time / ExtractWindows time)"
echo "(2 GiB copied; target ratio 1.0 or better)"

echo
echo "== WIM metadata: wim::ReadFile vs wimlib-imagex info (10 images), $rounds alternating rounds"
mkdir -p "$m/img"
printf 'x' >"$m/img/file"
wimlib-imagex capture "$m/img" "$m/ten.wim" "Image 1" --compress=none >/dev/null
for i in $(seq 2 10); do wimlib-imagex append "$m/img" "$m/ten.wim" "Image $i" >/dev/null; done
for i in $(seq 1 10); do
  wimlib-imagex info "$m/ten.wim" "$i" --image-property DISPLAYNAME="Windows 11 Edition $i" \
    --image-property WINDOWS/EDITIONID="Edition$i" --image-property WINDOWS/ARCH=9 \
    --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/MINOR=0 \
    --image-property WINDOWS/VERSION/BUILD=22631 --image-property WINDOWS/VERSION/SPBUILD=3447 >/dev/null
done
# Each round: the mean of 2,000 reads in one process, and of 50 `wimlib-imagex info` processes.
ours() { read -r ms editions < <("$bin/bench_media" wim "$m/ten.wim" 2000); echo "$ms" >>"$work/wim.ours"; }
peer() {
  python3 - "$m/ten.wim" >>"$work/wim.peer" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
for _ in range(50):
    subprocess.run(["wimlib-imagex", "info", sys.argv[1]], check=True, stdout=subprocess.DEVNULL)
print((time.perf_counter() - t) / 50 * 1000)
PY
}
: >"$work/wim.ours"; : >"$work/wim.peer"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then ours; peer; else peer; ours; fi
done
read -r _ editions < <("$bin/bench_media" wim "$m/ten.wim" 1)
summary "olvenk wim::ReadFile" "wimlib-imagex info" "ms" "$work/wim.ours" "$work/wim.peer" \
  "ratio (wimlib time / ReadFile time)"
echo "($editions editions; ReadFile in process, wimlib-imagex a process per run)"
