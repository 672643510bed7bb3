#!/usr/bin/env bash
# The MinGW-built agents under wine: the first-boot agent's command line, and the WinPE agent
# from its start through the error page of a Windows PE that OLVENK did not start, to the
# restart typed at the console (run through a stand-in wpeutil.exe); then the WinPE agent against
# the real server on loopback (agent_lab_server): check-in, choosing at the machine, the image
# download over WinHTTP, every deploy step with stand-ins for diskpart, dism, bcdboot, reg and
# wpeutil, and the server's record of it.
# Usage: agents_wine_test.sh <MinGW build folder> <agent_lab_server>. Exits 77 (skipped) without
# the MinGW build.
set -uo pipefail

build="${1:?MinGW build folder}"
lab="${2:?agent_lab_server}"
agent="$build/agents/olvenk-agent.exe"
firstboot="$build/agents/olvenk-firstboot.exe"
standin="$build/bin/agent_stand_in.exe"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for f in "$agent" "$firstboot" "$standin" "$wine"; do
  if [ ! -e "$f" ]; then
    echo "skipped: $f is missing"
    exit 77
  fi
done

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
fail=0
check() {  # check <ok?> <what> [detail]
  if [ "$1" = 0 ]; then echo "ok: $2"; else echo "FAIL: $2 ${3:-}"; fail=1; fi
}

# The first start of wine creates the prefix (7-20 s).
out="$(timeout 300 "$wine" "$firstboot" 2>/dev/null | tr -d '\r')"
rc=$?
[ $rc -eq 0 ] && [ "$out" = "olvenk-firstboot is started by Windows setup. Commands: install, run" ]
check $? "olvenk-firstboot without a command prints its usage" "($rc: $out)"

sys32="$WINEPREFIX/drive_c/windows/system32"
cp "$standin" "$sys32/wpeutil.exe"
cp "$standin" "$sys32/diskpart.exe"
export OLVENK_STAND_IN_LOG="$(winpath "$work/tools.log")"
out="$(printf 'x\nR\n' | timeout 120 "$wine" "$agent" 2>/dev/null | tr -d '\r')"
rc=$?
[ $rc -eq 1 ] && [[ "$out" == *"OLVENK stopped"* ]] && [[ "$out" == *"this Windows PE was not started by OLVENK ("* ]]
check $? "the WinPE agent without olvenk.json ends on the error page" "($rc: $out)"
[ "$(cat "$work/tools.log" 2>/dev/null)" = "wpeutil.exe reboot" ]
check $? "R typed at the error page restarts through wpeutil" "(log: $(cat "$work/tools.log" 2>/dev/null))"

# The WinPE agent against the server: W: is a folder of the test, the tools are stand-ins.
mkdir -p "$work/lab" "$work/W"
"$lab" "$work/lab" $((64 << 20)) "$firstboot" &
labpid=$!
for _ in $(seq 1 300); do
  [ -f "$work/lab/base" ] && break
  sleep 0.1
done
cp "$work/lab/olvenk.json" "$sys32/olvenk.json"
ln -s "$work/W" "$WINEPREFIX/dosdevices/w:"
for tool in dism bcdboot reg; do cp "$standin" "$sys32/$tool.exe"; done
# Wine prefers its own reg.exe and dism.exe to a file of the same name.
export WINEDLLOVERRIDES="mscoree,mshtml=;reg.exe,dism.exe=n"
rm -f "$work/tools.log"
out="$(printf 'C\n1\n1\n\nWIPE\n' | timeout 300 "$wine" "$agent" 2>/dev/null | tr -d '\r')"
rc=$?
[ $rc -eq 0 ] && [[ "$out" == *"ACME-1 is applied. Setup and applications continue after the restart."* ]]
check $? "the WinPE agent deploys ACME-1" "($rc: ${out: -2000})"
log="$(cat "$work/tools.log" 2>/dev/null)"
for want in "dism.exe /Apply-Image /ImageFile:W:\\olvenk\\install.wim /Index:1 /ApplyDir:W:\\" \
    "bcdboot.exe W:\\Windows /s S: /f BIOS" "reg.exe load HKLM\\OLVENK_OFFLINE W:\\Windows\\System32\\config\\SYSTEM" \
    "reg.exe unload HKLM\\OLVENK_OFFLINE" "wpeutil.exe reboot"; do
  grep -qxF "$want" <<<"$log"
  check $? "ran: $want" "(log: $log)"
done
[ -f "$work/W/Windows/Panther/unattend.xml" ] && [ -f "$work/W/ProgramData/OLVENK/deploy.json" ] &&
  cmp -s "$work/W/ProgramData/OLVENK/olvenk-firstboot.exe" "$firstboot" && [ ! -e "$work/W/olvenk" ]
check $? "the new Windows holds the answer file, deploy.json and the first-boot agent"
touch "$work/lab/stop"
wait "$labpid"
dep="$(cat "$work/lab/deployment.json" 2>/dev/null)"
[[ "$dep" == *'"status":"running"'* ]] && [[ "$dep" == *'"key":"image","name":"Apply Windows","status":"done"'* ]] &&
  [[ "$dep" == *'"key":"configure","name":"Configure Windows","status":"done"'* ]]
check $? "the server recorded every step" "($dep)"

exit $fail
