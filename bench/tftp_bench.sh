#!/usr/bin/env bash
# TFTP side by side with its peers, in two network namespaces joined by a veth pair: olvenk,
# tftpd-hpa and atftpd serve the same files at once, each on an address of its own, and the
# rounds of each case alternate between olvenk and the peer (which one goes first alternates
# too), so that a busy machine slows both alike. One client for all: bench/tftp_client.cpp,
# every transfer from an address of its own, as booting machines are.
# Usage: tftp_bench.sh <folder with netboot_server and tftp_client>
set -euo pipefail
bin="$(cd "$1" && pwd)"
atftpd="${OLVENK_ATFTPD:-/opt/olvenk-peers/atftpd/usr/sbin/atftpd}"
rounds="${OLVENK_BENCH_ROUNDS:-5}"
work="$(mktemp -d /tmp/olvenk-tftp-bench-XXXXXX)"
chmod 755 "$work"
srv="olvenk-tftpb-srv-$$" cli="olvenk-tftpb-cli-$$" sif="oltbs$$" cif="oltbc$$"
ours_ip=192.0.2.1 hpa_ip=192.0.2.3 atftpd_ip=192.0.2.4 source_ip=192.0.2.100
pgids=()

# Every server runs in a process group of its own and is ended with it.
start_server() {  # <command...>; sets $started
  setsid ip netns exec "$srv" "$@" >/dev/null 2>&1 &
  started=$!
  pgids+=("$started")
}
stop_group() {
  kill -TERM -- "-$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for g in "${pgids[@]}"; do stop_group "$g"; done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -x "$atftpd" ] || { echo "skipped: $atftpd is missing"; exit 0; }
ip netns add "$srv"
ip netns add "$cli"
ip -n "$srv" link add "$sif" type veth peer name "$cif" netns "$cli"
for a in "$ours_ip" "$hpa_ip" "$atftpd_ip"; do ip -n "$srv" addr add "$a/24" dev "$sif"; done
ip -n "$cli" addr add 192.0.2.2/24 dev "$cif"
for i in $(seq 0 39); do ip -n "$cli" addr add "192.0.2.$((100 + i))/24" dev "$cif"; done
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "$sif" up
ip -n "$cli" link set "$cif" up

mkdir -m 755 "$work/root"
head -c $((1 << 20)) /dev/urandom >"$work/root/loader"
head -c $((64 << 20)) /dev/urandom >"$work/root/big"
chmod 644 "$work/root/"*
cat "$work/root/"* >/dev/null  # every server reads from the page cache

wait_udp() {  # <listeners on port 69>
  for _ in $(seq 200); do
    [ "$(ss -N "$srv" -Hlun "sport = :69" | wc -l)" -ge "$1" ] && return 0
    sleep 0.05
  done
  echo "the servers did not start" >&2
  return 1
}
start_ours() { start_server "$bin/netboot_server" tftp "$ours_ip:69" "$work/root"; ours_pid=$started; }
start_ours
start_server in.tftpd --foreground --listen --address "$hpa_ip:69" --secure "$work/root"
hpa_pid=$started
start_server "$atftpd" --daemon --no-fork --user root --group root --port 69 --bind-address "$atftpd_ip" \
  --logfile /dev/null --maxthread 100 "$work/root"
atftpd_pid=$started
wait_udp 3

# One run: prints its seconds and adds the client's time-outs to $work/timeouts.
# <server ip> <file> <blksize> <windowsize> <transfers>
run() {
  local secs timeouts
  read -r secs _ timeouts < <(ip netns exec "$cli" "$bin/tftp_client" "$1" "$source_ip" "$2" "$3" "$4" "$5" \
    "$(stat -c %s "$work/root/$2")")
  echo "$timeouts" >>"$work/timeouts"
  echo "$secs"
}
peer_ip() { case "$1" in atftpd) echo "$atftpd_ip" ;; *) echo "$hpa_ip" ;; esac; }

echo "== TFTP: olvenk vs its peers, $rounds alternating rounds, throughput median [min-max] in MiB/s"
printf "%-40s %-22s %-12s %-22s %s\n" "case" "olvenk" "peer" "peer figure" "ratio"
cases=(
  "64 MiB, blksize 1468 windowsize 8|atftpd|big|1468|8|1"
  "20 x 1 MiB at once, blksize 1468|tftpd-hpa|loader|1468|0|20"
  "64 MiB one client, blksize 1468|tftpd-hpa|big|1468|0|1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r label peer file blksize window transfers <<<"$c"
  : >"$work/ours.t"
  : >"$work/peer.t"
  : >"$work/timeouts"
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) = 1 ]; then
      run "$ours_ip" "$file" "$blksize" "$window" "$transfers" >>"$work/ours.t"
      run "$(peer_ip "$peer")" "$file" "$blksize" "$window" "$transfers" >>"$work/peer.t"
    else
      run "$(peer_ip "$peer")" "$file" "$blksize" "$window" "$transfers" >>"$work/peer.t"
      run "$ours_ip" "$file" "$blksize" "$window" "$transfers" >>"$work/ours.t"
    fi
  done
  python3 - "$label" "$peer" "$(($(stat -c %s "$work/root/$file") * transfers))" "$work/ours.t" "$work/peer.t" \
    "$(awk '{s += $1} END {print s + 0}' "$work/timeouts")" <<'PY'
import statistics, sys
label, peer, size, timeouts = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[6])
def mibs(path):
    return sorted(size / 1048576 / float(t) for t in open(path).read().split())
ours, theirs = mibs(sys.argv[4]), mibs(sys.argv[5])
fig = lambda v: f"{statistics.median(v):.0f} [{v[0]:.0f}-{v[-1]:.0f}]"
ms = lambda v: f"{size / 1048576 / statistics.median(v) * 1000:.0f} ms"
print(f"{label:40s} {fig(ours):22s} {peer:12s} {fig(theirs):22s} {statistics.median(ours) / statistics.median(theirs):.2f}"
      f"  (wall {ms(ours)} / {ms(theirs)})" + (f"  client time-outs: {timeouts}" if timeouts else ""))
PY
done
echo "ratio = olvenk throughput / peer throughput, medians (target 1.0 or better); client time-outs (lost packets"
echo "or a stalled server, either side) are shown when there were any"

# Memory while 20 transfers are open: every transfer holds after its first block (a whole window
# is out by then), and the server's memory is read meanwhile.
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
held_memory() {  # <server ip> <server pid> <windowsize>: prints "<RSS KiB> <children's private KiB>" while held
  local flag="$work/held"
  rm -f "$flag"
  ip netns exec "$cli" "$bin/tftp_client" "$1" "$source_ip" loader 1468 "$3" 20 "$(stat -c %s "$work/root/loader")" \
    2000 "$flag" >/dev/null &
  local cpid=$!
  for _ in $(seq 200); do [ -e "$flag" ] && break; sleep 0.05; done
  sleep 0.2
  local kids=0
  for k in $(pgrep -P "$2" || true); do kids=$((kids + $(private_kib "$k"))); done
  local rss
  rss=$(rss_kib "$2")
  wait "$cpid"
  echo "$rss $kids"
}
echo
echo "== TFTP memory with 20 transfers open"
# A fresh olvenk server, warmed by one transfer of each kind, so that memory left over from the
# runs above does not hide what the open transfers take.
stop_group "$ours_pid"
start_ours
wait_udp 3
run "$ours_ip" loader 1468 8 1 >/dev/null
run "$ours_ip" loader 1468 0 1 >/dev/null
idle=$(rss_kib "$ours_pid")
read -r held _ < <(held_memory "$ours_ip" "$ours_pid" 8)
run "$atftpd_ip" loader 1468 8 1 >/dev/null
atftpd_idle=$(rss_kib "$atftpd_pid")
read -r atftpd_held _ < <(held_memory "$atftpd_ip" "$atftpd_pid" 8)
read -r _ hpa_kids < <(held_memory "$hpa_ip" "$hpa_pid" 0)
echo "olvenk (windowsize 8): idle RSS ${idle} KiB, with 20 transfers ${held} KiB: $(((held - idle) / 20)) KiB per transfer (target under 64)"
echo "atftpd (windowsize 8): idle RSS ${atftpd_idle} KiB, with 20 transfers ${atftpd_held} KiB: $(((atftpd_held - atftpd_idle) / 20)) KiB per transfer"
echo "tftpd-hpa: its 20 forked children hold ${hpa_kids} KiB private: $((hpa_kids / 20)) KiB per transfer"
