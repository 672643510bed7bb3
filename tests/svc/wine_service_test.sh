#!/usr/bin/env bash
# The Windows service runner and service control, for real under wine: the MinGW-built test
# service installs itself as both services with sc.exe, starts, queries, stops (through the
# control handler), restarts and deletes them; then the same program run from a console with
# --service must fail to reach the service manager, and without it must end on Ctrl+C.
# Usage: wine_service_test.sh <MinGW build folder>. Exits 77 (skipped) without the MinGW build.
set -uo pipefail

exe="${1:?MinGW build folder}/bin/svc_test_service.exe"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -f "$exe" ] || [ ! -x "$wine" ]; then
  echo "skipped: no MinGW build at $exe or no $wine"
  exit 77
fi

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cp "$exe" "$work/test_service.exe"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
fail=0

# The first start of wine creates the prefix (7-20 s).
timeout 300 "$wine" "$work/test_service.exe" control "$(winpath "$work/inst")"
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL: the service life cycle exited with $rc"
  fail=1
fi

out="$(timeout 60 "$wine" "$work/test_service.exe" serve --service --config "$(winpath "$work/c1.json")" 2>&1)"
rc=$?
if [ $rc -eq 1 ] && [[ "$out" == *"Error: could not connect to the Service Control Manager: "* ]]; then
  echo "ok: --service from a console cannot reach the service manager"
else
  echo "FAIL: --service from a console gave $rc: $out"
  fail=1
fi

timeout 60 "$wine" "$work/test_service.exe" serve --config "$(winpath "$work/c2.json")" &
pid=$!
for _ in $(seq 1 200); do
  [ -f "$work/c2.json.serve.log" ] && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
rc=$?
if [ $rc -eq 0 ] && [ "$(cat "$work/c2.json.serve.log" 2>/dev/null)" = $'started\nstopped' ]; then
  echo "ok: Ctrl+C ends the console run cleanly"
else
  echo "FAIL: the console run gave $rc with log: $(cat "$work/c2.json.serve.log" 2>/dev/null)"
  fail=1
fi

exit $fail
