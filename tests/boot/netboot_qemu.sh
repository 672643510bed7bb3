#!/usr/bin/env bash
# A real network boot on a bridge in a network namespace of its own: QEMU boots (a) SeaBIOS with
# Debian's iPXE network ROM and (b) OVMF, whose own PXE loads our ipxe.efi over TFTP. Both carry
# SMBIOS serials with "&", "/", "=", spaces and non-ASCII bytes, are pre-staged by those serials,
# must get the pre-staged entry in their menu, take it after the time-out and fetch the Windows PE
# script and every file it names. (c) An OVMF machine whose deployment is done takes "local" after
# the time-out and must start the EFI boot loader on its own disk. The evidence is a packet capture
# on the bridge, the machines' serial consoles and the records the server wrote.
# Every process is started in its own process group and ended by it, even when a step fails.
# Usage: netboot_qemu.sh <olvenk> <netboot_lab> <work folder>
set -euo pipefail
olvenk="$1"
lab="$2"
work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces and tap devices"
for tool in qemu-system-x86_64 tcpdump ip curl nsenter setsid x86_64-w64-mingw32-gcc; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
rom=/usr/lib/ipxe/qemu/efi-e1000.rom
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
kernel=/usr/lib/ipxe/ipxe.lkrn
for f in "$rom" "$ovmf_code" "$ovmf_vars" "$kernel" /usr/lib/ipxe/ipxe.efi; do [ -e "$f" ] || skip "$f is missing"; done

rm -rf "$work"
mkdir -p "$work"
ns="olvenk-qemu-$$"
ip_srv=10.77.0.1
source "$here/qemu_bridge.sh"
bridge_up tap0 tap1 tap2

# The SMBIOS serials as the firmware holds them, and the same serials as the dashboard shows them
# (and a technician pre-stages them): the BIOS one is UTF-8, the UEFI one has a Latin-1 byte.
serial_bios='E2E SN/0001&x=y 100% é'
serial_uefi=$'LAB/2&k=v Caf\xe9'
prestage_uefi='LAB/2&k=v Café'
"$lab" "$work/data" "$work/content" "$ip_srv" "$kernel" "prestage=$serial_bios" "prestage=$prestage_uefi" \
  done=52:54:00:12:34:58
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
in_ns_bg "$work/serve.out" "$olvenk" serve --config "$work/config.json"
serve=$bg
base="http://$ip_srv:8080"
for _ in $(seq 100); do in_ns curl -fs "$base/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
in_ns curl -fs "$base/api/health" >/dev/null || { cat "$work/serve.out"; echo "FAIL: the server did not start"; exit 1; }
agent=$(in_ns curl -s -o /dev/null -w '%{http_code}' "$base/boot/agent/olvenk-agent.exe")
[ "$agent" = 200 ] || skip "this build carries no agents (olvenk-agent.exe answered $agent)"

# Requests and the scripts answered, so the menu each machine got can be read. The kernel's buffer
# holds the whole run's traffic (a few MB), so a tcpdump starved of CPU on a busy machine falls
# behind without losing packets.
in_ns_bg "$work/capture.txt" tcpdump -i br0 -B 65536 -l -nn -A -s0 'tcp port 8080 or udp dst port 69'
capture=$bg
sleep 1

# Software emulation: iPXE stops at "starting execution" under the nested KVM of build machines.
accel=(-accel tcg)
image_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$work/data/db/images.json")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# start_vm <name> <tap> <qemu options...>: starts one machine in the background ($bg), its console
# going to serial-<name>.txt.
start_vm() {
  local name=$1 tap=$2
  shift 2
  in_ns_bg "$work/qemu-$name.log" qemu-system-x86_64 "${accel[@]}" -m 512 -display none \
    -serial "file:$work/serial-$name.txt" -monitor none -no-reboot \
    -netdev "tap,id=n0,ifname=$tap,script=no,downscript=no" "$@"
}
# watch_vm <name> <pid> <from line> <seconds> <pattern>: waits until the pattern shows in the
# capture since that line or in the machine's console, the machine powers off, or the time is up;
# then ends it. Its share of the capture lands in capture-<name>.txt.
watch_vm() {
  local name=$1 qemu=$2 from=$3 limit=$4 pattern=$5
  local cap="$work/capture-$name.txt" deadline=$((SECONDS + $4))
  while [ $SECONDS -lt $deadline ]; do
    tail -n +"$from" "$work/capture.txt" >"$cap"
    grep -aqF -- "$pattern" "$cap" "$work/serial-$name.txt" 2>/dev/null && break
    kill -0 "$qemu" 2>/dev/null || break
    sleep 1
  done
  stop_group "$qemu"
  tail -n +"$from" "$work/capture.txt" >"$cap"
  echo "$name: $(grep -acF 'GET /boot/' "$cap") requests under /boot/ seen"
}
# run_vm <name> <tap> <seconds> <pattern> <qemu options...>: one machine from start to end.
run_vm() {
  local name=$1 tap=$2 limit=$3 pattern=$4 from
  shift 4
  from=$(wc -l <"$work/capture.txt")
  start_vm "$name" "$tap" "$@"
  watch_vm "$name" "$bg" "$from" "$limit" "$pattern"
}

# expect_deploy <name> <mac>: the machine got its pre-staged menu entry, took it, and asked for
# every file of Windows PE.
expect_deploy() {
  local name=$1 mac=$2
  local cap="$work/capture-$name.txt"
  local want=("GET /boot/ipxe/start" "GET /boot/ipxe/menu?mac=${mac//:/-}&serial=" "&smbios=hexraw"
              "item deploy    Deploy Lab client Lab build" "GET /boot/ipxe/winpe?mac=${mac//:/%3A}"
              "GET /boot/files/wimboot" "GET /boot/image/$image_id/boot/bcd" "GET /boot/image/$image_id/boot/boot.sdi"
              "GET /boot/agent/olvenk-agent.exe" "GET /boot/agent/winpeshl.ini" "GET /boot/agent/olvenk.json?s="
              "GET /boot/image/$image_id/sources/boot.wim")
  [ "$name" = uefi ] && want=("ipxe.efi" "${want[@]}")
  for w in "${want[@]}"; do grep -aqF -- "$w" "$cap" || fail "$name boot never showed: $w"; done
}

# (c) The done machine, started first as it takes longest: the network first, then a disk whose
# EFI boot loader announces itself. After iPXE, OVMF tries its HTTP boot entries before the disk.
marker=OLVENK-LOCAL-DISK-BOOTED
mkdir -p "$work/disk/EFI/BOOT"
x86_64-w64-mingw32-gcc -O2 -ffreestanding -fno-stack-protector -nostdlib -mno-red-zone -Wl,--subsystem,10 -e efi_main \
  -o "$work/disk/EFI/BOOT/BOOTX64.EFI" "$here/local_disk_marker.c"
cp "$ovmf_vars" "$work/vars-local.fd"
start_vm local tap2 -machine q35 -fw_cfg name=opt/org.tianocore/IPv6PXESupport,string=n \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" -drive "if=pflash,format=raw,unit=1,file=$work/vars-local.fd" \
  -device virtio-net-pci,netdev=n0,mac=52:54:00:12:34:58,romfile=,bootindex=1 \
  -drive "if=none,id=disk0,format=raw,readonly=on,file=fat:$work/disk" -device virtio-blk-pci,drive=disk0,bootindex=2
local_vm=$bg
local_started=$SECONDS

wimboot_done="GET /boot/image/$image_id/sources/boot.wim"
run_vm bios tap0 300 "$wimboot_done" -smbios "type=1,serial=$serial_bios" \
  -device e1000,netdev=n0,mac=52:54:00:12:34:56,romfile="$rom" -boot n
expect_deploy bios 52:54:00:12:34:56

# wimboot is one program for both firmware kinds; the stand-ins are not, so UEFI gets an EFI one.
cp /usr/lib/ipxe/ipxe.efi "$work/content/boot/wimboot"
cp "$ovmf_vars" "$work/vars-uefi.fd"
run_vm uefi tap1 300 "$wimboot_done" -machine q35 -smbios "type=1,serial=$serial_uefi" \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" -drive "if=pflash,format=raw,unit=1,file=$work/vars-uefi.fd" \
  -device virtio-net-pci,netdev=n0,mac=52:54:00:12:34:57,romfile= -boot n
expect_deploy uefi 52:54:00:12:34:57

watch_vm local "$local_vm" 1 $((local_started + 480 - SECONDS)) "$marker"
cap="$work/capture-local.txt"
grep -aqF "GET /boot/ipxe/menu?mac=52-54-00-12-34-58" "$cap" || fail "the done machine never asked for its menu"
grep -aqF "choose --timeout 2000 --default local" "$cap" || fail "the done machine's menu did not default to local"
grep -aqF "winpe?mac=52%3A54%3A00%3A12%3A34%3A58" "$cap" && fail "the done machine started Windows PE"
grep -aqF "$marker" "$work/serial-local.txt" || fail "the done machine did not boot its disk after the menu"
grep -aqF "could not load the boot menu" "$work/serial-local.txt" && fail "the done machine showed the menu failure"

# The menu recorded every machine with its exact serial.
stop_group "$serve"
python3 - "$work/data/db/devices.json" "$serial_bios" "$prestage_uefi" <<'PY' || failures=$((failures + 1))
import json, sys
devices = {d["mac"]: d.get("serial", "") for d in json.load(open(sys.argv[1]))}
want = {"52:54:00:12:34:56": sys.argv[2], "52:54:00:12:34:57": sys.argv[3], "52:54:00:12:34:58": ""}
bad = [f"{mac}: {devices.get(mac)!r}, not {serial!r}" for mac, serial in want.items() if devices.get(mac) != serial]
for b in bad:
    print("FAIL: device", b)
sys.exit(1 if bad else 0)
PY
if [ $failures != 0 ]; then
  stop_group "$capture"
  grep -a "packets dropped" "$work/capture.txt" || true
  exit 1
fi
echo "PASS"
