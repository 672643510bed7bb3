#!/usr/bin/env bash
# Makes small real installation media with their own tools: make-media.sh <out-dir>.
#   windows.iso   UDF + Joliet, laid out like Windows media, with extra files and folders
#   both.iso      holds sources/install.wim and sources/install.esd
#   minimal.iso   only the required files (no bootmgr, no EFI files)
#   bootonly.iso  a Windows PE medium: sources/boot.wim, no install image
#   nosdi.iso     Windows layout without boot/boot.sdi
#   plain.iso     ISO 9660 only (upper-case names), Windows layout
#   linux.iso     UDF without Windows files
#   large.iso     UDF with a sparse file over 1 GiB, recorded as two extents
#   vat.img       mkudffs UDF 2.50 with a virtual partition map behind the physical one
#   sparable.img  mkudffs UDF 2.01 whose only map is a sparable partition
#   efe.img       mkudffs UDF 2.01: extended file entries, root folder data inside its entry
#   tree/         the Windows layout the ISOs were made from
# The WIMs come from ../wim/make-wims.sh.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
t="$out/tree"
rm -rf "$t" "$out/stage"
"$here/../wim/make-wims.sh" "$out/wims"

mkdir -p "$t/boot/fonts" "$t/efi/boot" "$t/efi/microsoft/boot" "$t/sources/en-us" "$t/support"
printf 'bootmgr-bios' >"$t/bootmgr"
printf 'bootmgr-efi' >"$t/bootmgr.efi"
printf 'bcd-bios' >"$t/boot/bcd"
head -c 3000000 /dev/urandom >"$t/boot/boot.sdi"
printf 'font' >"$t/boot/fonts/segmono_boot.ttf"
printf 'bootx64' >"$t/efi/boot/bootx64.efi"
printf 'bcd-efi' >"$t/efi/microsoft/boot/bcd"
cp "$out/wims/boot.wim" "$t/sources/boot.wim"
cp "$out/wims/install.wim" "$t/sources/install.wim"
printf '[Channel]\nRetail\n' >"$t/sources/ei.cfg"
printf 'setup' >"$t/sources/en-us/setup.exe.mui"
printf 'autorun' >"$t/autorun.inf"
printf 'setup' >"$t/setup.exe"
printf 'Ünïcode' >"$t/support/Ünïcode Ω.txt"
: >"$t/support/empty.txt"

iso() { genisoimage -quiet -input-charset utf-8 "$@" 2>/dev/null; }
udf() { local name="$1"; shift; iso -udf -J -joliet-long -o "$out/$name" "$@"; }

udf windows.iso "$t"

stage() { rm -rf "$out/stage"; cp -r "$t" "$out/stage"; }
stage; cp "$out/wims/install.esd" "$out/stage/sources/install.esd"; udf both.iso "$out/stage"
stage; rm -rf "$out/stage/bootmgr" "$out/stage/bootmgr.efi" "$out/stage/efi"; udf minimal.iso "$out/stage"
stage; rm "$out/stage/sources/install.wim"; udf bootonly.iso "$out/stage"
stage; rm "$out/stage/boot/boot.sdi"; udf nosdi.iso "$out/stage"
iso -iso-level 3 -o "$out/plain.iso" "$t"

rm -rf "$out/stage"; mkdir -p "$out/stage/casper"; printf 'vmlinuz' >"$out/stage/casper/vmlinuz"
udf linux.iso "$out/stage"

# MEDIA_SMALL=1 leaves out large.iso and the mkudffs images (tests that only need Windows media).
if [ "${MEDIA_SMALL:-0}" = 1 ]; then
  rm -rf "$out/stage"
  exit 0
fi

# A sparse file of 1 GiB + 4 bytes with markers at its start, around the first extent's end
# (genisoimage cuts extents at 1 GiB - 2048) and at its end; the image is written sparse.
rm -rf "$out/stage"; mkdir -p "$out/stage/sources"
big="$out/stage/sources/big.bin"
truncate -s $((1 << 30)) "$big"
mark() { printf '%s' "$2" | dd of="$big" bs=1 seek="$1" conv=notrunc status=none; }
mark 0 HEAD
mark $(((1 << 30) - 2048 - 4)) EDGE
mark $(((1 << 30) - 2048)) NEXT
printf 'TAIL' >>"$big"
iso -udf -allow-limited-size -iso-level 3 -o /dev/stdout "$out/stage" | cp --sparse=always /dev/stdin "$out/large.iso"
rm -rf "$out/stage"

rm -f "$out/vat.img" "$out/sparable.img" "$out/efe.img"
mkudffs --new-file --blocksize=2048 --media-type=bdr --udfrev=2.50 "$out/vat.img" 4096 >/dev/null
mkudffs --new-file --blocksize=2048 --media-type=cdrw --udfrev=2.01 "$out/sparable.img" 8192 >/dev/null
mkudffs --new-file --blocksize=2048 --media-type=hd --udfrev=2.01 "$out/efe.img" 4096 >/dev/null
