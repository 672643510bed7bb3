#!/usr/bin/env bash
# Uploads through the management API beside nginx receiving the same file with PUT, in the same
# run, the two alternating, 5 rounds each (median [min-max], ratio olvenk/nginx of the times):
# a 2 GiB installer through POST /api/apps/{id}/versions (hashed and stored in the content
# store), with cp of the same file beside them, and a 4 GiB sparse ISO through POST /api/isos;
# the server's peak memory for each. Every transfer starts after a sync, so that none pays for
# the write-back of the one before. Usage: uploads_bench.sh <olvenk program> <work folder>.
set -euo pipefail
here="$(dirname "$0")"
. "$here/nginx.sh"
. "$here/olvenk.sh"
olvenk="$1"
work="$2/uploads"
rounds=5
rm -rf "$work"
mkdir -p "$work/www/up" "$work/tmp"
ours_port=18191
nginx_port=18192

olvenk_config "$work" $ours_port
nginx_conf "$work" "  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /up/ { dav_methods PUT; client_max_body_size 0; create_full_put_path on; }
  }"
# nginx's workers run as an unprivileged user: they must be able to write the upload folders.
chmod 0777 "$work/www/up" "$work/tmp"

"$olvenk" serve --config "$work/config.json" >"$work/olvenk.out" 2>&1 &
ours_pid=$!
nginx_start "$work"
trap 'kill $ours_pid $nginx_pid 2>/dev/null || true; wait $ours_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$ours_port/api/health" >/dev/null && break
  sleep 0.1
done

kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
# Peak memory of a process from now on (its high-water mark set back to the current size).
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }
peak_of() { local m=0 p; for p in "$@"; do p=$(kib "$p" VmHWM); [ "$p" -gt "$m" ] && m=$p; done; echo "$m"; }
row() { python3 "$here/rounds.py" "$@"; }
api() { curl -sf -H 'X-OLVENK: 1' "$@"; }
# Runs "<olvenk>", "<nginx>" (and "<third>" when given) in turn, rounds times, switching the
# order each round; each prints a time. Fills ours_t, peer_t and third_t.
alternate() {
  ours_t=() peer_t=() third_t=()
  for r in $(seq $rounds); do
    if [ $((r % 2)) -eq 1 ]; then
      ours_t+=("$(eval "$1")"); peer_t+=("$(eval "$2")")
      [ -n "${3:-}" ] && third_t+=("$(eval "$3")")
    else
      [ -n "${3:-}" ] && third_t+=("$(eval "$3")")
      peer_t+=("$(eval "$2")"); ours_t+=("$(eval "$1")")
    fi
  done
  return 0
}

# The installer: 2 GiB of random bytes, in the page cache for every reader. Each olvenk round
# gets bytes of its own (the first 32 changed) and a new application, so every round stores a
# new blob; the blobs of earlier rounds are removed first, as nginx's earlier file is.
installer="$work/installer.exe"
head -c $((2 << 30)) /dev/urandom >"$installer"
cat "$installer" >/dev/null
ours_installer() {
  local id
  id=$(api -H 'Content-Type: application/json' -d "{\"name\":\"Bench suite $RANDOM$RANDOM\"}" \
    "http://127.0.0.1:$ours_port/api/apps" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  rm -rf "$work/content/store"
  head -c 32 /dev/urandom | dd of="$installer" conv=notrunc status=none
  sync
  local t
  t=$(api -o "$work/reply.json" -w '%{time_total}' -F "version=1.0" -F "file=@$installer;filename=installer.exe" \
    "http://127.0.0.1:$ours_port/api/apps/$id/versions")
  python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert v["size"] == 2 << 30, v' "$work/reply.json"
  echo "$t"
}
nginx_installer() {
  rm -f "$work/www/up/installer.exe"
  sync
  curl -sf -o /dev/null -w '%{time_total}' -T "$installer" "http://127.0.0.1:$nginx_port/up/installer.exe"
}
cp_installer() {
  rm -f "$work/copy.exe"
  sync
  { /usr/bin/time -f "%e" cp "$installer" "$work/copy.exe"; } 2>&1
}

workers=$(nginx_workers)
rss_before=$(kib $ours_pid VmRSS)
reset_peak $ours_pid
# shellcheck disable=SC2086
for p in $workers; do reset_peak "$p"; done
alternate ours_installer nginx_installer cp_installer
ours_peak=$(kib $ours_pid VmHWM)
# shellcheck disable=SC2086
nginx_peak=$(peak_of $workers)
cmp -s "$installer" "$work/www/up/installer.exe" || echo "MISMATCH: nginx stored other bytes"
rm -f "$work/www/up/installer.exe" "$work/copy.exe" "$installer"
rm -rf "$work/content/store"

echo "2 GiB installer, random bytes, page cache warm (seconds)"
row "POST /api/apps/{id}/versions vs nginx PUT" s time nginx "${ours_t[*]}" "${peer_t[*]}" "1.0 or less"
row "POST /api/apps/{id}/versions vs cp" s time cp "${ours_t[*]}" "${third_t[*]}"
echo "olvenk memory: $((rss_before / 1024)) MiB before, peak $((ours_peak / 1024)) MiB during the uploads; nginx worker peak $((nginx_peak / 1024)) MiB"

# The ISO: 4 GiB sparse (reads cost no disk), through the ISO library's upload route.
iso="$work/bench.iso"
truncate -s $((4 << 30)) "$iso"
printf 'CD001' | dd of="$iso" bs=1 seek=32769 conv=notrunc status=none
ours_iso() {
  sync
  local t id
  t=$(api -o "$work/reply.json" -w '%{time_total}' -F "file=@$iso;filename=bench.iso" "http://127.0.0.1:$ours_port/api/isos")
  python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert v["size"] == 4 << 30, v' "$work/reply.json"
  id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/reply.json")
  api -o /dev/null -X DELETE "http://127.0.0.1:$ours_port/api/isos/$id"
  rm -f "$work/content/isos/bench.iso"
  echo "$t"
}
nginx_iso() {
  sync
  curl -sf -o /dev/null -w '%{time_total}' -T "$iso" "http://127.0.0.1:$nginx_port/up/bench.iso"
  rm -f "$work/www/up/bench.iso"
}
rss_before=$(kib $ours_pid VmRSS)
reset_peak $ours_pid
# shellcheck disable=SC2086
for p in $workers; do reset_peak "$p"; done
alternate ours_iso nginx_iso
ours_peak=$(kib $ours_pid VmHWM)
# shellcheck disable=SC2086
nginx_peak=$(peak_of $workers)
rm -f "$iso"

echo "4 GiB sparse ISO (seconds)"
row "POST /api/isos vs nginx PUT" s time nginx "${ours_t[*]}" "${peer_t[*]}" "1.0 or less"
echo "olvenk memory: $((rss_before / 1024)) MiB before, peak $((ours_peak / 1024)) MiB during the uploads; nginx worker peak $((nginx_peak / 1024)) MiB"
