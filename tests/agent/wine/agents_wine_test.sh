#!/usr/bin/env bash
# The MinGW-built agents under wine: the first-boot agent's command line, and the WinPE agent
# from its start through the error page of a Windows PE that OLVENK did not start, to the
# restart typed at the console (run through a stand-in wpeutil.exe); then the WinPE agent against
# the real server on loopback (agent_lab_server): started from an image's own copy of boot.wim,
# refused until the server saw that boot, then its choice page, left with R; check-in, choosing at
# the machine, the image
# download over WinHTTP, every deploy step with stand-ins for diskpart, dism, bcdboot, reg and
# wpeutil, and the server's record of it; then the first-boot agent as a real service in the new
# Windows (wine's own C:): it meets the server unreachable and keeps trying until the network path
# comes up (forward.py), ends an installer started through cmd.exe whose child never ends at its
# one-minute time-out together with that child, installs an MSI built with wixl through msiexec
# with a property whose value has spaces, asks for a restart (a stand-in shutdown.exe), starts
# again with the next wine session as an automatic service, resumes from state.json, completes the
# deployment to "done", and removes itself.
# Usage: agents_wine_test.sh <MinGW build folder> <agent_lab_server>. Exits 77 (skipped) without
# the MinGW build.
set -uo pipefail

build="${1:?MinGW build folder}"
here="$(cd "$(dirname "$0")" && pwd)"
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
forwarder=""
machine=""
cleanup() {
  [ -n "$forwarder" ] && kill "$forwarder" 2>/dev/null
  [ -n "$machine" ] && kill "$machine" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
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
mkdir -p "$work/lab" "$work/W" "$work/msi"
product="{6F1E2A4C-3B5D-4E7F-8A9B-0C1D2E3F4A5B}"
echo "Lab Tool" >"$work/msi/readme.txt"
(cd "$work/msi" && wixl -o lab-tool.msi "$here/lab_tool.wxs")
check $? "wixl builds the application's MSI"
cp "$standin" "$work/msi/hang-setup.exe"
"$lab" "$work/lab" $((64 << 20)) "$firstboot" "$work/msi/lab-tool.msi" "$product" "$work/msi/hang-setup.exe" &
labpid=$!
for _ in $(seq 1 300); do
  [ -f "$work/lab/base" ] && break
  sleep 0.1
done
# The WinPE agent from the image's own copy of boot.wim (olvenk.json without a token): refused
# while nothing vouches for the machine's boot; once the server has seen it boot, the choice page,
# where R restarts into the installed Windows and ends the waiting deployment, erasing nothing.
cp "$work/lab/olvenk-own.json" "$sys32/olvenk.json"
rm -f "$work/tools.log"
out="$(printf 'R\n' | timeout 120 "$wine" "$agent" 2>/dev/null | tr -d '\r')"
own_mac="$(sed -n 's/.*did not network-boot this machine (MAC \([0-9a-f:]*\) at 127\.0\.0\.1).*/\1/p' <<<"$out" | head -n 1)"
[ -n "$own_mac" ] && [ "$(cat "$work/tools.log" 2>/dev/null)" = "wpeutil.exe reboot" ]
check $? "a boot of the image's own boot manager that the server did not see is refused" "(${out: -1500})"
echo "$own_mac 127.0.0.1" >"$work/lab/vouch"
for _ in $(seq 100); do
  [ -f "$work/lab/vouch.done" ] && break
  sleep 0.1
done
rm -f "$work/tools.log"
out="$(printf 'R\n' | timeout 120 "$wine" "$agent" 2>/dev/null | tr -d '\r')"
[[ "$out" == *"Waiting for a client and build"* ]] &&
  [[ "$out" == *"Type R to restart into the installed Windows or S to shut down."* ]] &&
  [ "$(cat "$work/tools.log" 2>/dev/null)" = "wpeutil.exe reboot" ]
check $? "once the boot is seen: the choice page, and R restarts without running anything else" \
  "(log: $(cat "$work/tools.log" 2>/dev/null); ${out: -1500})"
for _ in $(seq 50); do
  grep -qF '"status":"cancelled"' "$work/lab/own.json" 2>/dev/null && break
  sleep 0.1
done
own="$(cat "$work/lab/own.json" 2>/dev/null)"
[[ "$own" == *'"status":"cancelled"'* ]] && [[ "$own" == *'"message":"Restarted into its installed Windows at the machine"'* ]]
check $? "the machine's waiting deployment ended as it left" "($own)"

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
dep="$(cat "$work/lab/deployment.json" 2>/dev/null)"
[[ "$dep" == *'"status":"running"'* ]] && [[ "$dep" == *'"key":"image","name":"Apply Windows","status":"done"'* ]] &&
  [[ "$dep" == *'"key":"configure","name":"Configure Windows","status":"done"'* ]]
check $? "the server recorded every step" "($dep)"

# First boot of the new Windows: wine's C: is its system disk. A wine session stands for each run
# of the machine: it starts with the service manager, which starts the automatic services, and
# ends when no program is left: wine then shuts the services down, as Windows does when the
# machine is turned off. machine.exe keeps a session running while the test waits, as a signed-in
# user would.
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
pd="$WINEPREFIX/drive_c/ProgramData/OLVENK"
mkdir -p "$pd"
cp "$work/W/ProgramData/OLVENK/deploy.json" "$work/W/ProgramData/OLVENK/olvenk-firstboot.exe" "$pd/"
cp "$standin" "$sys32/shutdown.exe"
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -f "$work/tools.log"
# Services get the system environment, not the caller's, made when the service manager starts:
# the stand-in's log and wine's choice of the stand-in over its own shutdown.exe go to the
# registry in a session of their own.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v OLVENK_STAND_IN_LOG \
  /t REG_SZ /d "$OLVENK_STAND_IN_LOG" /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\DllOverrides' /v shutdown.exe /d native /f >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
waitfor() {  # waitfor <seconds> <command...>: true once the command succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.5
  done
}
restart_asked() { grep -q '^shutdown.exe /r ' "$work/tools.log" 2>/dev/null; }
dep_has() { grep -qF "$1" "$work/lab/deployment.json" 2>/dev/null; }
gone() { [ ! -e "$1" ]; }

# The machine reaches the server through a path that is down at first: deploy.json names a port
# nothing listens on until forward.py joins it to the server.
labport="$(sed 's/.*://' "$work/lab/base")"
path_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 - "$pd/deploy.json" "http://127.0.0.1:$path_port" <<'PY'
import json, sys
cfg = json.load(open(sys.argv[1]))
cfg["server"] = sys.argv[2]
json.dump(cfg, open(sys.argv[1], "w"))
PY
log_has() { grep -qF "$1" "$pd/firstboot.log" 2>/dev/null; }

cp "$standin" "$sys32/machine.exe"
"$wine" machine.exe >/dev/null 2>&1 &
machine=$!
timeout 120 "$wine" 'C:\ProgramData\OLVENK\olvenk-firstboot.exe' install
check $? "olvenk-firstboot install registers and starts the service"
waitfor 120 log_has "server unreachable: "
check $? "the service finds the server unreachable and says so" "($(cat "$pd/firstboot.log" 2>/dev/null))"
sleep 20
python3 "$here/forward.py" "$path_port" "$labport" &
forwarder=$!
waitfor 120 log_has "OLVENK answered again after "
check $? "the service kept trying and reaches the server once the path is up" "($(cat "$pd/firstboot.log" 2>/dev/null))"
waitfor 300 restart_asked
check $? "the service goes past the hung installer, installs the MSI and asks for a restart" \
  "(log: $(cat "$work/tools.log" 2>/dev/null); $(cat "$pd/firstboot.log" 2>/dev/null))"
kill "$machine"
wait "$machine" 2>/dev/null
machine=""
timeout 120 "$wineserver" -w
check $? "the service ends, and with it the session, for the restart (no installer is left running)"
beat="$(cat "$work/tools.log.heartbeat" 2>/dev/null)"
sleep 1
[ -n "$beat" ] && [ "$beat" = "$(cat "$work/tools.log.heartbeat" 2>/dev/null)" ]
check $? "the hung installer's child ran and was ended with it" "(heartbeat: $beat)"
hung="$(python3 - "$work/lab/deployment.json" <<'PY'
import json, sys
for a in json.load(open(sys.argv[1]))["apps"] or []:
    if a["name"] == "Hung Setup":
        print(a["status"], a["seconds"], a["message"])
PY
)"
read -r hung_status hung_seconds hung_message <<<"$hung"
[ "$hung_status" = failed ] && [ "$hung_message" = "Installer timed out after 1 minutes" ] &&
  [ "$hung_seconds" -ge 60 ] && [ "$hung_seconds" -le 75 ]
check $? "the hung installer was ended at its time-out and reported so" "($hung)"
# Looked at without starting a session, which would start the service again.
[ -f "$WINEPREFIX/drive_c/Program Files/Lab Tool/readme.txt" ] &&
  grep -qiF "Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\$product]" "$WINEPREFIX/system.reg"
check $? "msiexec installed the MSI into the folder its property names" \
  "($(ls "$WINEPREFIX/drive_c/Program Files" "$WINEPREFIX/drive_c/Program Files (x86)" 2>&1))"
dep_has '"name":"Lab Tool","version":"1.0.0","status":"installed"'
check $? "the server recorded the application as installed" "($(cat "$work/lab/deployment.json"))"
state="$(cat "$pd/state.json" 2>/dev/null)"
[[ "$state" == *'"reboots": 1'* ]] && [ -f "$pd/deploy.json" ]
check $? "state.json holds the installed application and the restart" "($state)"

# The machine starts again: any program starts a session.
"$wine" machine.exe >/dev/null 2>&1 &
machine=$!
waitfor 300 dep_has '"computerName":"ACME-1","status":"done"'
check $? "after the restart the service completes the deployment" \
  "($(cat "$work/lab/deployment.json"); $(cat "$pd/firstboot.log" 2>/dev/null))"
waitfor 60 gone "$pd/deploy.json"
kill "$machine"
wait "$machine" 2>/dev/null
machine=""
timeout 120 "$wineserver" -w
[ "$(grep -c '^shutdown.exe /r ' "$work/tools.log")" = 1 ] &&
  [ "$(grep -c 'Lab Tool 1.0.0: installed' "$pd/firstboot.log" 2>/dev/null)" = 1 ]
check $? "the application is installed once and nothing restarts again" \
  "($(cat "$work/tools.log"); $(cat "$pd/firstboot.log" 2>/dev/null))"
gone "$pd/olvenk-firstboot.exe" && gone "$pd/deploy.json" && gone "$pd/state.json" && gone "$pd/cache" &&
  ! grep -qF 'Services\\OLVENKFirstBoot]' "$WINEPREFIX/system.reg"
check $? "the agent removed its files, its service and itself" "($(ls -A "$pd" 2>/dev/null))"

touch "$work/lab/stop"
wait "$labpid"
kill "$forwarder" 2>/dev/null
wait "$forwarder" 2>/dev/null
forwarder=""

exit $fail
