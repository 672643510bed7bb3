#!/usr/bin/env bash
# The Secure Boot path under real firmware: QEMU with OVMF's Secure Boot build and Microsoft's
# keys enrolled, on a bridge in a network namespace of its own, against `olvenk serve` with the
# path on. (a) The firmware's own PXE asks for sb/<image id>/bootx64.efi over TFTP and, with an
# unsigned program there, refuses to start it: Secure Boot is on and the path reaches
# verification. (b) With Debian's Microsoft-signed shim there, the firmware starts it, and the
# shim's next TFTP request (its second stage, beside itself) is answered from the image's folder.
# The evidence is a packet capture on the bridge, the machines' serial consoles and the server's
# list of recent boots.
# Every process is started in its own process group and ended by it, even when a step fails.
# Usage: secure_boot_qemu.sh <olvenk> <netboot_lab> <work folder>
set -euo pipefail
olvenk="$1"
lab="$2"
work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces and tap devices"
for tool in qemu-system-x86_64 tcpdump ip curl nsenter setsid x86_64-w64-mingw32-gcc python3; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.ms.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.ms.fd
shim=/usr/lib/shim/shimx64.efi.signed
for f in "$ovmf_code" "$ovmf_vars" "$shim"; do [ -e "$f" ] || skip "$f is missing"; done

rm -rf "$work"
mkdir -p "$work"
ns="olvenk-sbqemu-$$"
ip_srv=10.78.0.1
source "$here/qemu_bridge.sh"
bridge_up tap0 tap1

# The unsigned stand-in: a UEFI program that prints a marker, which must never show.
marker=OLVENK-LOCAL-DISK-BOOTED
x86_64-w64-mingw32-gcc -O2 -ffreestanding -fno-stack-protector -nostdlib -mno-red-zone -Wl,--subsystem,10 -e efi_main \
  -o "$work/unsigned.efi" "$here/local_disk_marker.c"
"$lab" "$work/data" "$work/content" "$ip_srv" "$work/unsigned.efi" "secureboot=$work/unsigned.efi" \
  "imagefile=efi/boot/grubx64.efi=$work/unsigned.efi"
image_dir="$work/content/images/lab-image"
image_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$work/data/db/images.json")
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
in_ns_bg "$work/serve.out" "$olvenk" serve --config "$work/config.json"
serve=$bg
base="http://127.0.0.1:8080"
for _ in $(seq 100); do in_ns curl -fs "$base/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
in_ns curl -fs "$base/api/health" >/dev/null || { cat "$work/serve.out"; echo "FAIL: the server did not start"; exit 1; }

in_ns_bg "$work/capture.txt" tcpdump -i br0 -l -nn -A -s0 'udp dst port 69'
sleep 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run_vm <name> <tap> <mac> <seconds> <pattern>: boots one Secure Boot machine from the network
# until the pattern shows in its console or the capture since its start, it powers off, or the
# time is up; its share of the capture lands in capture-<name>.txt.
run_vm() {
  local name=$1 tap=$2 mac=$3 limit=$4 pattern=$5 from
  from=$(wc -l <"$work/capture.txt")
  cp "$ovmf_vars" "$work/vars-$name.fd"
  in_ns_bg "$work/qemu-$name.log" qemu-system-x86_64 -accel tcg -m 512 -display none \
    -machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on \
    -fw_cfg name=opt/org.tianocore/IPv6PXESupport,string=n \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" \
    -drive "if=pflash,format=raw,unit=1,file=$work/vars-$name.fd" \
    -serial "file:$work/serial-$name.txt" -monitor none -no-reboot \
    -netdev "tap,id=n0,ifname=$tap,script=no,downscript=no" -device "virtio-net-pci,netdev=n0,mac=$mac,romfile=" -boot n
  local qemu=$bg cap="$work/capture-$name.txt" deadline=$((SECONDS + limit))
  while [ $SECONDS -lt $deadline ]; do
    tail -n +"$from" "$work/capture.txt" >"$cap"
    grep -aqE -- "$pattern" "$cap" "$work/serial-$name.txt" 2>/dev/null && break
    kill -0 "$qemu" 2>/dev/null || break
    sleep 1
  done
  # A moment more for the server to finish what the machine asked for.
  sleep 2
  stop_group "$qemu"
  tail -n +"$from" "$work/capture.txt" >"$cap"
}
recent_boots() { in_ns curl -fs "$base/api/system" | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["recentBoots"] or []))'; }

# (a) The unsigned program is asked for and refused.
loader="sb/$image_id/bootx64.efi"
run_vm unsigned tap0 52:54:00:12:35:01 420 "Access Denied|Security Violation|$marker"
grep -aqF -- "$loader" "$work/capture-unsigned.txt" || fail "the firmware never asked for $loader over TFTP"
grep -aqF -- "$marker" "$work/serial-unsigned.txt" && fail "the firmware started the unsigned program"
grep -aqE "Access Denied|Security Violation" "$work/serial-unsigned.txt" || fail "the firmware did not report the refusal"
recent_boots | grep -qE "tftp .* $loader [0-9]+ ok" || fail "the server did not send $loader"

# (b) The signed shim starts and loads its second stage from the same folder.
cp "$shim" "$image_dir/efi/boot/bootx64.efi"
second="sb/$image_id/grubx64.efi"
run_vm shim tap1 52:54:00:12:35:02 420 "$second"
grep -aqF -- "$loader" "$work/capture-shim.txt" || fail "the firmware never asked for the shim"
grep -aqF -- "$second" "$work/capture-shim.txt" || fail "the shim never asked for $second"
recent_boots | grep -qE "tftp .* $second [0-9]+ ok" || fail "the shim's request for $second was not answered"

[ $failures = 0 ] || recent_boots || true
stop_group "$serve"
if [ $failures != 0 ]; then
  tail -n 30 "$work/serial-unsigned.txt" "$work/serial-shim.txt" 2>/dev/null || true
  exit 1
fi
echo "PASS"
