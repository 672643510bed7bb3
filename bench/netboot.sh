#!/usr/bin/env bash
# Network boot side by side with its peer, in two network namespaces joined by a veth pair:
# TFTP against tftpd-hpa (same files, same client). DHCP has its own: dhcp_bench.sh.
# Usage: netboot.sh <folder with netboot_server and netboot_client>
set -euo pipefail
bin="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/olvenk-netboot-XXXXXX)"
chmod 755 "$work"
srv="olvenk-bench-srv-$$" cli="olvenk-bench-cli-$$" sif="olbs$$" cif="olbc$$"
server_ip=192.0.2.1 peer_ip=192.0.2.3
pid="" ours_pid="" peer_pid=""

stop_server() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
}
cleanup() {
  stop_server
  for p in $ours_pid $peer_pid; do kill -TERM "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip -n "$srv" link add "$sif" type veth peer name "$cif" netns "$cli"
ip -n "$srv" addr add "$server_ip/24" dev "$sif"
ip -n "$cli" addr add 192.0.2.2/24 dev "$cif"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "$sif" up
ip -n "$cli" link set "$cif" up

mkdir -m 755 "$work/root"
head -c $((1 << 20)) /dev/urandom >"$work/root/loader"
head -c $((64 << 20)) /dev/urandom >"$work/root/big"
chmod 644 "$work/root/"*
cat "$work/root/"* >/dev/null  # both servers read from the page cache

wait_udp() {  # <port> [<listeners>]
  for _ in $(seq 200); do
    [ "$(ss -N "$srv" -Hlun "sport = :$1" | wc -l)" -ge "${2:-1}" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
client() { ip netns exec "$cli" "$bin/netboot_client" "$@"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
private_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# Both TFTP servers run at once, each on its own address, and the runs of each case take turns,
# so that a busy machine slows both alike.
ip -n "$srv" addr add "$peer_ip/24" dev "$sif"
ip netns exec "$srv" "$bin/netboot_server" tftp "$server_ip:69" "$work/root" &
ours_pid=$!
ip netns exec "$srv" in.tftpd --foreground --listen --address "$peer_ip:69" --secure "$work/root" &
peer_pid=$!
wait_udp 69 2

# One run: prints its seconds.
tftp_run() { client tftp "$1" "$2" "$3" "$4" "$(stat -c %s "$work/root/$2")" | cut -d' ' -f1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "== TFTP: olvenk vs tftpd-hpa (median of alternating runs, same client, veth between namespaces)"
printf "%-34s %12s %12s %8s\n" "case" "olvenk MiB/s" "tftpd MiB/s" "ratio"
for c in "loader 512 1 15" "loader 1468 1 15" "big 1468 1 3" "loader 1468 20 7"; do
  read -r file blksize transfers reps <<<"$c"
  : >"$work/ours.t"
  : >"$work/peer.t"
  for _ in $(seq "$reps"); do
    tftp_run "$server_ip" "$file" "$blksize" "$transfers" >>"$work/ours.t"
    tftp_run "$peer_ip" "$file" "$blksize" "$transfers" >>"$work/peer.t"
  done
  python3 - "$file" "$blksize" "$transfers" "$(stat -c %s "$work/root/$file")" "$(median <"$work/ours.t")" \
    "$(median <"$work/peer.t")" <<'PY'
import sys
file, blksize, n, size, ours, peer = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
mib = n * size / 1048576
label = f"{n} x {file} ({size >> 20} MiB) blksize {blksize}"
print(f"{label:34s} {mib/ours:12.1f} {mib/peer:12.1f} {peer/ours:8.2f}")
PY
done
echo "ratio = olvenk throughput / tftpd-hpa throughput (target 1.0 or better)"

# Memory while 20 transfers of the loader are open: every transfer holds after its first block.
held_memory() {  # <server ip> <server pid>: prints "<server RSS KiB> <children private KiB>" while held
  local flag="$work/held"
  rm -f "$flag"
  client tftp "$1" loader 1468 20 "$(stat -c %s "$work/root/loader")" 2000 "$flag" >/dev/null &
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
# A fresh olvenk server, warmed by one transfer, so that memory left over from the runs above
# does not hide what the open transfers take.
kill -TERM "$ours_pid"
wait "$ours_pid" || true
ip netns exec "$srv" "$bin/netboot_server" tftp "$server_ip:69" "$work/root" &
ours_pid=$!
wait_udp 69 2
tftp_run "$server_ip" loader 1468 1 >/dev/null
idle=$(rss_kib "$ours_pid")
read -r held _ < <(held_memory "$server_ip" "$ours_pid")
peer_idle=$(rss_kib "$peer_pid")
read -r _ peer_kids < <(held_memory "$peer_ip" "$peer_pid")
echo "olvenk:    idle RSS ${idle} KiB, with 20 transfers ${held} KiB: $(((held - idle) / 20)) KiB per transfer"
echo "tftpd-hpa: idle RSS ${peer_idle} KiB, its 20 forked children hold ${peer_kids} KiB private: $((peer_kids / 20)) KiB per transfer"
for p in "$ours_pid" "$peer_pid"; do kill -TERM "$p"; wait "$p" || true; done

