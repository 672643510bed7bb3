#!/usr/bin/env bash
# Uploads through the management API beside their peers in the same run: a 2 GiB installer
# through POST /api/apps/{id}/versions against curl uploading the same file to nginx and against
# cp, and a 4 GiB sparse ISO through POST /api/isos against nginx; the server's peak memory for
# each. Usage: uploads_bench.sh <olvenk program> <work folder>.
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
olvenk="$1"
work="$2/uploads"
rm -rf "$work"
mkdir -p "$work/data/db" "$work/content" "$work/www/up" "$work/tmp"
ours_port=18191
nginx_port=18192

# No network boot services and no downloads: only the web server runs.
cat >"$work/data/db/settings.json" <<JSON
{"setupDone":true,"bootMode":"off","tftp":false,"internet":false,"backup":{"enabled":false,"hour":1,"keep":14,"dir":""}}
JSON
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":$ours_port,"httpsPort":0,"listenAddr":"127.0.0.1"}
JSON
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
reset_all() { local p; for p in "$@"; do reset_peak "$p"; done; }
# Every timed transfer starts after a sync, so that none pays for the write-back of the one before.
secs() { python3 -c "import sys; print(float(sys.argv[1]))" "$1"; }

# The installer: 2 GiB of random bytes, in the page cache for every reader.
installer="$work/installer.exe"
head -c $((2 << 30)) /dev/urandom >"$installer"
cat "$installer" >/dev/null

app_id=$(curl -sf -H 'X-OLVENK: 1' -H 'Content-Type: application/json' -d '{"name":"Bench suite"}' \
  "http://127.0.0.1:$ours_port/api/apps" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

sync
rss_before=$(kib $ours_pid VmRSS)
reset_peak $ours_pid
ours_t=$(curl -sf -o "$work/reply.json" -w '%{time_total}' -H 'X-OLVENK: 1' -F "version=1.0" \
  -F "file=@$installer;filename=installer.exe" "http://127.0.0.1:$ours_port/api/apps/$app_id/versions")
ours_peak=$(kib $ours_pid VmHWM)
python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert v["size"] == 2 << 30, v' "$work/reply.json"

workers=$(nginx_workers)
sync
# shellcheck disable=SC2086
reset_all $workers
nginx_t=$(curl -sf -o /dev/null -w '%{time_total}' -T "$installer" "http://127.0.0.1:$nginx_port/up/installer.exe")
# shellcheck disable=SC2086
nginx_peak=$(peak_of $workers)
cmp -s "$installer" "$work/www/up/installer.exe" || echo "MISMATCH: nginx stored other bytes"
rm -f "$work/www/up/installer.exe"

sync
cp_t=$( { /usr/bin/time -f "%e" cp "$installer" "$work/copy.exe"; } 2>&1 )
rm -f "$work/copy.exe" "$installer"

python3 - "$ours_t" "$nginx_t" "$cp_t" "$rss_before" "$ours_peak" "$nginx_peak" <<'PY'
import sys
ours, ngx, cp, before, peak, npeak = map(float, sys.argv[1:])
mb = 2048
print(f"2 GiB installer, random bytes, page cache warm")
print(f"olvenk POST /api/apps/{{id}}/versions {ours:6.2f} s  {mb/ours:6.0f} MiB/s  (multipart, SHA-256, content store)")
print(f"nginx PUT (curl -T, WebDAV)          {ngx:6.2f} s  {mb/ngx:6.0f} MiB/s")
print(f"cp                                   {cp:6.2f} s  {mb/cp:6.0f} MiB/s")
print(f"ratio (nginx time / olvenk time): {ngx/ours:.2f}; (cp time / olvenk time): {cp/ours:.2f}")
print(f"olvenk memory: {before/1024:.1f} MiB before, peak {peak/1024:.1f} MiB during the upload "
      f"(+{(peak-before)/1024:.1f} MiB); nginx worker peak {npeak/1024:.1f} MiB")
PY

# The ISO: 4 GiB sparse (reads cost no disk), through the ISO library's upload route. Each side
# runs twice in the order olvenk, nginx, nginx, olvenk and keeps its best time: the first
# transfer after a sync can pay for the disk's write-back of earlier runs.
iso="$work/bench.iso"
truncate -s $((4 << 30)) "$iso"
printf 'CD001' | dd of="$iso" bs=1 seek=32769 conv=notrunc status=none
rss_before=$(kib $ours_pid VmRSS)
reset_peak $ours_pid
ours_iso() {
  sync
  local t
  t=$(curl -sf -o "$work/reply.json" -w '%{time_total}' -H 'X-OLVENK: 1' \
    -F "file=@$iso;filename=bench.iso" "http://127.0.0.1:$ours_port/api/isos")
  python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert v["size"] == 4 << 30, v' "$work/reply.json"
  local id
  id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/reply.json")
  curl -sf -o /dev/null -X DELETE -H 'X-OLVENK: 1' "http://127.0.0.1:$ours_port/api/isos/$id"
  rm -f "$work/content/isos/bench.iso"
  echo "$t"
}
nginx_iso() {
  sync
  curl -sf -o /dev/null -w '%{time_total}' -T "$iso" "http://127.0.0.1:$nginx_port/up/bench.iso"
  rm -f "$work/www/up/bench.iso"
}
# shellcheck disable=SC2086
reset_all $workers
o1=$(ours_iso); n1=$(nginx_iso); n2=$(nginx_iso); o2=$(ours_iso)
ours_peak=$(kib $ours_pid VmHWM)
# shellcheck disable=SC2086
nginx_peak=$(peak_of $workers)
ours_t=$(python3 -c "print(min($o1, $o2))")
nginx_t=$(python3 -c "print(min($n1, $n2))")
rm -f "$iso"

python3 - "$ours_t" "$nginx_t" "$rss_before" "$ours_peak" "$nginx_peak" <<'PY'
import sys
ours, ngx, before, peak, npeak = map(float, sys.argv[1:])
mb = 4096
print(f"4 GiB sparse ISO (best of two each, order olvenk, nginx, nginx, olvenk)")
print(f"olvenk POST /api/isos       {ours:6.2f} s  {mb/ours:6.0f} MiB/s")
print(f"nginx PUT (curl -T, WebDAV) {ngx:6.2f} s  {mb/ngx:6.0f} MiB/s")
print(f"ratio (nginx time / olvenk time): {ngx/ours:.2f}")
print(f"olvenk memory: {before/1024:.1f} MiB before, peak {peak/1024:.1f} MiB during the upload "
      f"(+{(peak-before)/1024:.1f} MiB); nginx worker peak {npeak/1024:.1f} MiB")
PY
