#!/usr/bin/env bash
# A real network boot on a bridge in a network namespace of its own: QEMU boots (a) SeaBIOS with
# Debian's iPXE network ROM and (b) OVMF, whose own PXE loads our ipxe.efi over TFTP. Both must reach
# the start script, fetch the menu (the device is recorded with QEMU's MAC), take the default after
# the time-out and fetch the Windows PE script and every file it names. The evidence is a packet
# capture on the bridge and the records the server wrote.
# Usage: netboot_qemu.sh <olvenk> <netboot_lab> <work folder>
set -euo pipefail
olvenk="$1"
lab="$2"
work="$3"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces and tap devices"
for tool in qemu-system-x86_64 tcpdump ip curl; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
rom=/usr/lib/ipxe/qemu/efi-e1000.rom
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
kernel=/usr/lib/ipxe/ipxe.lkrn
for f in "$rom" "$ovmf_code" "$ovmf_vars" "$kernel" /usr/lib/ipxe/ipxe.efi; do [ -e "$f" ] || skip "$f is missing"; done

rm -rf "$work"
mkdir -p "$work"
ns="olvenk-qemu-$$"
ip_srv=10.77.0.1
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
in_ns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns"
in_ns ip link set lo up
in_ns ip link add br0 type bridge
in_ns ip addr add "$ip_srv/24" dev br0
in_ns ip link set br0 up
for tap in tap0 tap1; do
  in_ns ip tuntap add "$tap" mode tap
  in_ns ip link set "$tap" master br0
  in_ns ip link set "$tap" up
done

"$lab" "$work/data" "$work/content" "$ip_srv" "$kernel"
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
in_ns "$olvenk" serve --config "$work/config.json" >"$work/serve.out" 2>&1 &
pids+=($!)
base="http://$ip_srv:8080"
for _ in $(seq 100); do in_ns curl -fs "$base/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
in_ns curl -fs "$base/api/health" >/dev/null || { cat "$work/serve.out"; echo "FAIL: the server did not start"; exit 1; }
agent=$(in_ns curl -s -o /dev/null -w '%{http_code}' "$base/boot/agent/olvenk-agent.exe")
[ "$agent" = 200 ] || skip "this build carries no agents (olvenk-agent.exe answered $agent)"

in_ns tcpdump -i br0 -l -nn -A -s0 'tcp dst port 8080 or udp dst port 69' >"$work/capture.txt" 2>/dev/null &
pids+=($!)
sleep 1

# Software emulation: iPXE stops at "starting execution" under the nested KVM of build machines.
accel=(-accel tcg)
image_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$work/data/db/images.json")
failures=0

# boot <name> <mac> <tap> <qemu options...>: waits until boot.wim was asked for, at most 150 s.
boot() {
  local name=$1 mac=$2 tap=$3
  shift 3
  local cap="$work/capture-$name.txt"
  local from
  from=$(wc -l <"$work/capture.txt")
  in_ns qemu-system-x86_64 "${accel[@]}" -m 512 -display none -serial none -monitor none -no-reboot \
    -netdev "tap,id=n0,ifname=$tap,script=no,downscript=no" "$@" >"$work/qemu-$name.log" 2>&1 &
  local qpid=$!
  local deadline=$((SECONDS + 150))
  while [ $SECONDS -lt $deadline ]; do
    tail -n +"$from" "$work/capture.txt" >"$cap"
    grep -aq "GET /boot/image/$image_id/sources/boot.wim" "$cap" && break
    kill -0 $qpid 2>/dev/null || break
    sleep 1
  done
  kill $qpid 2>/dev/null || true
  wait $qpid 2>/dev/null || true
  local dashed=${mac//:/-}
  local want=("GET /boot/ipxe/start" "GET /boot/ipxe/menu?mac=$dashed" "GET /boot/ipxe/winpe?mac=${mac//:/%3A}"
              "GET /boot/files/wimboot" "GET /boot/image/$image_id/boot/bcd" "GET /boot/image/$image_id/boot/boot.sdi"
              "GET /boot/agent/olvenk-agent.exe" "GET /boot/agent/winpeshl.ini" "GET /boot/agent/olvenk.json?s="
              "GET /boot/image/$image_id/sources/boot.wim")
  [ "$name" = uefi ] && want=("ipxe.efi" "${want[@]}")
  for w in "${want[@]}"; do
    if ! grep -aqF "$w" "$cap"; then
      echo "FAIL: $name boot never asked for: $w"
      failures=$((failures + 1))
    fi
  done
  echo "$name boot: $(grep -acF 'GET /boot/' "$cap") requests under /boot/ seen"
}

boot bios 52:54:00:12:34:56 tap0 -device e1000,netdev=n0,mac=52:54:00:12:34:56,romfile="$rom" -boot n
# wimboot is one program for both firmware kinds; the stand-ins are not, so UEFI gets an EFI one.
cp /usr/lib/ipxe/ipxe.efi "$work/content/boot/wimboot"
cp "$ovmf_vars" "$work/vars.fd"
boot uefi 52:54:00:12:34:57 tap1 -machine q35 \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd" \
  -device virtio-net-pci,netdev=n0,mac=52:54:00:12:34:57,romfile= -boot n

# The menu recorded both machines.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
for mac in 52:54:00:12:34:56 52:54:00:12:34:57; do
  grep -q "\"$mac\"" "$work/data/db/devices.json" || { echo "FAIL: no device recorded for $mac"; failures=$((failures + 1)); }
done
[ $failures = 0 ] || exit 1
echo "PASS"
