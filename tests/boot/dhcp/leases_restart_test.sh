#!/usr/bin/env bash
# Full-mode DHCP leases across restarts of the shipped program: `olvenk serve` in a network
# namespace, switched to full mode with a two-address pool through its settings API, answers a
# PXE client (scapy) on a veth from a second namespace. A leased address must come back to its
# own MAC after a stop and after a SIGKILL, and never go to another MAC.
# Usage: leases_restart_test.sh <olvenk> <pxe_client.py> <work folder>
set -euo pipefail
source "$(dirname "$0")/../../../scripts/netns.sh"
olvenk="$1"
client_py="$2"
work="$3"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
[ -x "$olvenk" ] || skip "$olvenk is missing (make build)"
for tool in ip ss curl python3; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
/usr/bin/python3 -c 'import scapy' 2>/dev/null || skip "python3-scapy is missing"

rm -rf "$work"
mkdir -p "$work"
srv="olvenk-leases-srv-$$" cli="olvenk-leases-cli-$$" sif="olls$$" cif="ollc$$"
server_ip=192.0.2.1
pid=""
stop_server() {  # <signal>
  [ -n "$pid" ] || return 0
  local p=$pid
  pid=""
  stop_group "$1" "$p" || { echo "FAIL: processes of the server outlived SIG$1"; return 1; }
}
cleanup() {
  stop_server KILL || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
}
trap cleanup EXIT

netns_pair "$srv" "$cli" "$sif" "$cif" "$server_ip/24" 192.0.2.2/24

cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
base="http://127.0.0.1:8080"  # the management API answers loopback
start_server() {
  # A session of its own, so that a stop reaches every process it starts.
  setsid ip netns exec "$srv" "$olvenk" serve --config "$work/config.json" >>"$work/serve.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    ip netns exec "$srv" curl -fs "$base/api/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip netns exec "$srv" curl -fs "$base/api/health" >/dev/null || { cat "$work/serve.out"; echo "FAIL: the server did not start"; exit 1; }
}
wait_dhcp() { wait_udp "$srv" 67 || { cat "$work/serve.out"; echo "FAIL: nothing listens on port 67"; exit 1; }; }

# ask <mac> <discover|request>: prints the address offered or acknowledged, or "none".
ask() {
  local extra=()
  [ "$2" = request ] && extra=(--server-id "$server_ip")
  ip netns exec "$cli" /usr/bin/python3 "$client_py" --iface "$cif" --mac "$1" --type "$2" --timeout 2 "${extra[@]}" |
    awk -F= '/^reply=none/ {print "none"} /^yiaddr=/ {print $2}'
}
failures=0
expect() {  # <what> <want> <got>
  if [ "$2" = "$3" ]; then echo "ok: $1: $3"; else echo "FAIL: $1: want $2, got $3"; failures=$((failures + 1)); fi
}
# lease <mac>: the whole exchange a PXE ROM makes; prints the address acknowledged.
lease() {
  local offered
  offered=$(ask "$1" discover)
  [ "$offered" = none ] && { echo none; return; }
  ask "$1" request
}

a=52:54:00:00:00:0a b=52:54:00:00:00:0b c=52:54:00:00:00:0c
start_server
settings=$(ip netns exec "$srv" curl -fs "$base/api/settings")
python3 - "$settings" >"$work/settings.json" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
s["bootMode"] = "full"
s["pool"] = {"start": "192.0.2.100", "end": "192.0.2.101", "mask": "255.255.255.0", "router": "", "dns": "",
             "leaseMinutes": 120}
print(json.dumps(s))
PY
code=$(ip netns exec "$srv" curl -s -o "$work/put.out" -w '%{http_code}' -X PUT -H 'X-OLVENK: 1' \
  -H 'Content-Type: application/json' --data-binary @"$work/settings.json" "$base/api/settings")
[ "$code" = 200 ] || { cat "$work/put.out"; echo; echo "FAIL: the settings were not saved ($code)"; exit 1; }
wait_dhcp
expect "first lease of a" 192.0.2.100 "$(lease $a)"

stop_server TERM
start_server
wait_dhcp
expect "b after a stop" 192.0.2.101 "$(lease $b)"
expect "c while a and b hold the pool" none "$(ask $c discover)"
expect "a after a stop" 192.0.2.100 "$(lease $a)"

# Leases are written in the background, about once a second: after a moment they survive a
# crash too.
sleep 2.5
stop_server KILL
start_server
wait_dhcp
expect "c after a crash" none "$(ask $c discover)"
expect "b after a crash" 192.0.2.101 "$(lease $b)"
expect "a after a crash" 192.0.2.100 "$(ask $a request)"

stop_server TERM
[ $failures = 0 ] || { tail -n 20 "$work/serve.out"; exit 1; }
echo "PASS"
