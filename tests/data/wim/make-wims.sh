#!/usr/bin/env bash
# Makes small real WIM and ESD files with wimlib-imagex: make-wims.sh <out-dir>.
#   install.wim  three images with Windows properties set the way Microsoft media carry them
#   install.esd  the same images exported into one solid (LZMS) resource
#   boot.wim     one image marked bootable
set -euo pipefail
out="$1"
mkdir -p "$out/tree/a/Windows/System32" "$out/tree/b"
printf 'kernel' >"$out/tree/a/Windows/System32/ntoskrnl.exe"
printf 'readme' >"$out/tree/b/readme.txt"
w="$out/install.wim"
rm -f "$w" "$out/install.esd" "$out/boot.wim"
q() { "$@" >/dev/null; }

q wimlib-imagex capture "$out/tree/a" "$w" "Windows 10 Pro" "Windows 10 Pro edition" --compress=none
q wimlib-imagex append "$out/tree/b" "$w" "Windows 10 Home"
q wimlib-imagex append "$out/tree/a" "$w" "Windows 11 Enterprise" "Enterprise on ARM"
q wimlib-imagex info "$w" 1 \
  --image-property DISPLAYNAME="Windows 10 Pro" --image-property FLAGS=Professional \
  --image-property WINDOWS/EDITIONID=Professional --image-property WINDOWS/ARCH=9 \
  --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/MINOR=0 \
  --image-property WINDOWS/VERSION/BUILD=19045 --image-property WINDOWS/VERSION/SPBUILD=2965 \
  --image-property WINDOWS/LANGUAGES/LANGUAGE=de-DE --image-property WINDOWS/LANGUAGES/DEFAULT=de-DE
# No DISPLAYNAME and no EDITIONID: the name and the flags stand in; service pack build 0.
q wimlib-imagex info "$w" 2 \
  --image-property FLAGS=Core --image-property WINDOWS/ARCH=0 \
  --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/MINOR=0 \
  --image-property WINDOWS/VERSION/BUILD=19045 --image-property WINDOWS/VERSION/SPBUILD=0
q wimlib-imagex info "$w" 3 \
  --image-property DISPLAYNAME="Windows 11 Enterprise (ARM)" --image-property WINDOWS/EDITIONID=Enterprise \
  --image-property WINDOWS/ARCH=12 --image-property WINDOWS/VERSION/MAJOR=10 \
  --image-property WINDOWS/VERSION/MINOR=0 --image-property WINDOWS/VERSION/BUILD=22631
q wimlib-imagex export "$w" all "$out/install.esd" --solid

q wimlib-imagex capture "$out/tree/b" "$out/boot.wim" "Microsoft Windows Setup (x64)" --boot
q wimlib-imagex info "$out/boot.wim" 1 --image-property WINDOWS/ARCH=9 \
  --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/MINOR=0 \
  --image-property WINDOWS/VERSION/BUILD=19041 --image-property WINDOWS/VERSION/SPBUILD=1
rm -rf "$out/tree"
