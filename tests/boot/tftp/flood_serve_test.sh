#!/usr/bin/env bash
# The shipped server under a TFTP flood: one address sends a burst of 1,000 read requests, and
# more all along, that it never acknowledges, while machines on another address load the UEFI
# boot loader (windows of 4 blocks of 1468 bytes, as OVMF asks) and the BIOS one (lock-step, 512
# bytes). Both must arrive whole and in normal time, and the flooding address must never hold
# more than 8 transfers.
# Usage: flood_serve_test.sh <olvenk> <work folder>
set -euo pipefail
olvenk="$1"
work="$2"
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; failed=1; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
[ -x "$olvenk" ] || skip "$olvenk is missing (make build)"
for tool in ip ss curl python3 atftp tftp setsid; do command -v "$tool" >/dev/null || skip "$tool is missing"; done

rm -rf "$work"
mkdir -p "$work"
srv="olvenk-flood-srv-$$" flood="olvenk-flood-fld-$$" bench="olvenk-flood-pc-$$"
failed=0
groups=()
# Every process runs in a process group of its own (setsid) and is ended with its group; the
# test fails when anything it started outlives that.
start() {  # <namespace> <log> <command...>; sets $started
  local ns=$1 log=$2
  shift 2
  setsid ip netns exec "$ns" "$@" >"$log" 2>&1 &
  started=$!
  groups+=("$started")
}
cleanup() {
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  for g in "${groups[@]}"; do
    for _ in $(seq 100); do pgrep -g "$g" >/dev/null || break; sleep 0.05; done
    if pgrep -g "$g" >/dev/null; then
      echo "FAIL: process group $g still runs after the test: $(pgrep -g "$g" -a | tr '\n' ' ')"
      kill -KILL -- "-$g" 2>/dev/null || true
      failed=1
    fi
    wait "$g" 2>/dev/null || true
  done
  for ns in "$srv" "$flood" "$bench"; do ip netns del "$ns" 2>/dev/null || true; done
  [ "$failed" = 0 ] || exit 1
}
trap cleanup EXIT

# The server between two networks: the flooding address on one, the booting machines on the other.
ip netns add "$srv"
ip -n "$srv" link set lo up
net=1
for ns in "$flood" "$bench"; do
  ip netns add "$ns"
  ip -n "$srv" link add "olf$net-$$" type veth peer name "olc$net-$$" netns "$ns"
  ip -n "$srv" addr add "10.79.$net.1/24" dev "olf$net-$$"
  ip -n "$ns" addr add "10.79.$net.2/24" dev "olc$net-$$"
  ip -n "$srv" link set "olf$net-$$" up
  ip -n "$ns" link set "olc$net-$$" up
  ip -n "$ns" link set lo up
  net=$((net + 1))
done

cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
start "$srv" "$work/serve.out" "$olvenk" serve --config "$work/config.json"
for _ in $(seq 200); do [ -n "$(ss -N "$srv" -Hlun 'sport = :69')" ] && break; sleep 0.05; done
[ -n "$(ss -N "$srv" -Hlun 'sport = :69')" ] || { cat "$work/serve.out"; echo "FAIL: no TFTP listener"; exit 1; }
boot="$work/content/boot"
for f in ipxe.efi undionly.kpxe; do [ -s "$boot/$f" ] || skip "this build carries no $f"; done

# The flood: 1,000 requests at once from 50 ports, then 50 more every 10 ms until told to stop;
# it counts the transfers that answered it (each answers from a port of its own).
cat >"$work/flood.py" <<'PY'
import os, select, socket, sys, time
server, stop = sys.argv[1], sys.argv[2]
rrq = b"\0\1ipxe.efi\0octet\0blksize\0" + b"1468\0"
socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(50)]
for s in socks:
    s.setblocking(False)
transfers, sent = set(), 0
def send_round():
    global sent
    for s in socks:
        try:
            s.sendto(rrq, (server, 69))
            sent += 1
        except BlockingIOError:
            pass
def drain():
    for s in select.select(socks, [], [], 0)[0]:
        while True:
            try:
                _, peer = s.recvfrom(2048)
            except BlockingIOError:
                break
            transfers.add(peer)
for _ in range(20):
    send_round()
open(stop + ".started", "w").close()
while not os.path.exists(stop):
    send_round()
    drain()
    time.sleep(0.01)
time.sleep(0.2)
drain()
print(sent, len(transfers))
PY
start "$flood" "$work/flood.out" python3 "$work/flood.py" 10.79.1.1 "$work/stop"
flood_group=$started
for _ in $(seq 200); do [ -e "$work/stop.started" ] && break; sleep 0.05; done
[ -e "$work/stop.started" ] || fail "the flood did not start"
sleep 0.5

# The booting machines, each with a deadline far below the 10-18 s the flood used to cost.
fetch() {  # <name> <file> <command...>
  local name=$1 file=$2
  shift 2
  local t0=$SECONDS
  if ! timeout 8 ip netns exec "$bench" "$@" >"$work/$name.log" 2>&1; then
    fail "$name: the transfer of $file did not complete within 8 s during the flood: $(cat "$work/$name.log")"
  elif ! cmp -s "$work/$name.got" "$boot/$file"; then
    fail "$name: $file arrived different from the boot folder's"
  else
    echo "ok: $name loaded $file during the flood in about $((SECONDS - t0)) s"
  fi
}
fetch uefi ipxe.efi atftp --option "windowsize 4" --option "blksize 1468" -g -r ipxe.efi -l "$work/uefi.got" 10.79.2.1
fetch bios undionly.kpxe tftp -m binary 10.79.2.1 -c get undionly.kpxe "$work/bios.got"

touch "$work/stop"
for _ in $(seq 100); do kill -0 "$flood_group" 2>/dev/null || break; sleep 0.05; done
read -r sent answered <"$work/flood.out" || true
echo "the flood sent ${sent:-?} requests; ${answered:-?} transfers answered it"
[ "${sent:-0}" -ge 1000 ] || fail "the flood sent only ${sent:-0} requests"
if [ "${answered:-0}" -lt 1 ] || [ "${answered:-0}" -gt 8 ]; then
  fail "the flooding address got ${answered:-0} transfers (at most 8)"
fi
ip netns exec "$srv" curl -fsS --max-time 5 -o /dev/null "http://127.0.0.1:8080/api/health" || fail "the server stopped answering"
if [ "$failed" = 0 ]; then echo "PASS"; fi
