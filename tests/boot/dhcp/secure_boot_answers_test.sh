#!/usr/bin/env bash
# Who the shipped program answers on the Secure Boot path: `olvenk serve` in a network namespace
# with the path on (full mode) and a PXE client (scapy) on a veth from a second namespace. A UEFI
# machine whose deployment is done gets no offer, and after the technician's "Network boot next
# time" it gets the boot manager once, for the whole exchange of that boot; a machine never seen is
# answered; BIOS firmware and iPXE keep iPXE. The boot manager then loads its files over TFTP with
# backslashes and in any case.
# Usage: secure_boot_answers_test.sh <olvenk> <netboot_lab> <pxe_client.py> <work folder> <olvenk-agent.exe>
set -euo pipefail
source "$(dirname "$0")/../../../scripts/netns.sh"
olvenk="$1"
lab="$2"
client_py="$3"
work="$4"
agent="$5"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
[ -x "$olvenk" ] || skip "$olvenk is missing (make build)"
[ -f "$agent" ] || skip "$agent is missing (the MinGW build)"
for tool in ip ss curl python3 atftp; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
/usr/bin/python3 -c 'import scapy' 2>/dev/null || skip "python3-scapy is missing"

rm -rf "$work"
mkdir -p "$work"
srv="olvenk-sbans-srv-$$" cli="olvenk-sbans-cli-$$" sif="olss$$" cif="olsc$$"
server_ip=192.0.2.1
pid=""
cleanup() {
  [ -z "$pid" ] || stop_group KILL "$pid" || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
}
trap cleanup EXIT
netns_pair "$srv" "$cli" "$sif" "$cif" "$server_ip/24" 192.0.2.2/24

done_mac=52:54:00:00:00:0d new_mac=52:54:00:00:00:0e
printf 'stand-in boot manager\n' >"$work/bootmgfw.efi"
printf 'stand-in UEFI BCD\n' >"$work/bcd"
printf 'stand-in Windows PE with the agent\n' >"$work/boot-olvenk.wim"
"$lab" "$work/data" "$work/content" "$server_ip" "$work/bootmgfw.efi" "done=$done_mac" \
  "secureboot=$work/bootmgfw.efi" "imagefile=efi/microsoft/boot/bcd=$work/bcd" \
  "imagefile=sources/boot-olvenk.wim=$work/boot-olvenk.wim" "agent=$agent"
image_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$work/data/db/images.json")
device_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$work/data/db/devices.json")

cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
base="http://127.0.0.1:8080"  # the management API answers loopback
setsid ip netns exec "$srv" "$olvenk" serve --config "$work/config.json" >"$work/serve.out" 2>&1 &
pid=$!
for _ in $(seq 100); do ip netns exec "$srv" curl -fs "$base/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
ip netns exec "$srv" curl -fs "$base/api/health" >/dev/null || { cat "$work/serve.out"; echo "FAIL: the server did not start"; exit 1; }
wait_udp "$srv" 67 || { cat "$work/serve.out"; echo "FAIL: nothing listens on port 67"; exit 1; }
wait_udp "$srv" 69 || { cat "$work/serve.out"; echo "FAIL: nothing listens on port 69"; exit 1; }

# ask <mac> <discover|request> <arch> [user class]: "<boot file> <option 252 as text>", or "none".
ask() {
  local extra=()
  [ "$2" = request ] && extra+=(--server-id "$server_ip")
  [ -n "${4:-}" ] && extra+=(--user-class "$4")
  ip netns exec "$cli" /usr/bin/python3 "$client_py" --iface "$cif" --mac "$1" --type "$2" --arch "$3" \
    --vendor "PXEClient:Arch:0000$3:UNDI:003016" --timeout 2 "${extra[@]}" |
    python3 -c '
import sys
kv = dict(l.rstrip("\n").split("=", 1) for l in sys.stdin if "=" in l)
if kv.get("reply") != "yes":
    print("none")
else:
    print(kv.get("file", ""), bytes.fromhex(kv.get("opt252", "")).decode() or "-")'
}
failures=0
expect() {  # <what> <want> <got>
  if [ "$2" = "$3" ]; then echo "ok: $1: $3"; else echo "FAIL: $1: want $2, got $3"; failures=$((failures + 1)); fi
}
next_boot() {  # <true|false>: prints the device's networkBootNext after the POST
  ip netns exec "$srv" curl -fs -X POST -H 'X-OLVENK: 1' -H 'Content-Type: application/json' \
    --data "{\"next\":$1}" "$base/api/devices/$device_id/network-boot" |
    python3 -c 'import json,sys; print(str(json.load(sys.stdin)["networkBootNext"]).lower())'
}
loader="sb/$image_id/bootx64.efi \\sb\\$image_id\\Boot\\BCD"

expect "done machine, UEFI" none "$(ask $done_mac discover 7)"
expect "done machine, UEFI (BC)" none "$(ask $done_mac discover 9)"
expect "done machine, BIOS keeps iPXE" "undionly.kpxe -" "$(ask $done_mac discover 0)"
expect "done machine, iPXE keeps its script" \
  "http://$server_ip:8080/boot/ipxe/start?mac=$done_mac -" "$(ask $done_mac discover 7 iPXE)"
expect "machine never seen" "$loader" "$(ask $new_mac discover 7)"

expect "network boot next time set" true "$(next_boot true)"
expect "done machine after network boot next time" "$loader" "$(ask $done_mac discover 7)"
expect "its REQUEST in the same boot" "$loader" "$(ask $done_mac request 7)"
expect "the flag is used up" false \
  "$(ip netns exec "$srv" curl -fs "$base/api/devices/$device_id/network-boot" |
    python3 -c 'import json,sys; print(str(json.load(sys.stdin)["networkBootNext"]).lower())')"
expect "its next boot" none "$(ask $done_mac discover 7)"

# The boot manager's own names for its files, from the client side of the link.
fetch() {  # <remote name> <file the server should send>
  rm -f "$work/got"
  if ip netns exec "$cli" atftp --option "blksize 1468" -g -r "$1" -l "$work/got" "$server_ip" >/dev/null 2>&1 &&
    cmp -s "$work/got" "$2"; then echo same; else echo "not the file"; fi
}
expect "sb/<id>/bootx64.efi" same "$(fetch "sb/$image_id/bootx64.efi" "$work/bootmgfw.efi")"
expect "\\sb\\<id>\\Boot\\BCD" same "$(fetch "\\sb\\$image_id\\Boot\\BCD" "$work/bcd")"
expect "\\SOURCES\\Boot.WIM" same "$(fetch '\SOURCES\Boot.WIM' "$work/boot-olvenk.wim")"
expect "outside the image" "not the file" "$(fetch "\\sb\\$image_id\\..\\..\\..\\..\\data\\db\\devices.json" "$work/data/db/devices.json")"

stop_group TERM "$pid" || failures=$((failures + 1))
pid=""
[ $failures = 0 ] || { tail -n 20 "$work/serve.out"; exit 1; }
echo "PASS"
