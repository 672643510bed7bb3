#!/usr/bin/env bash
# Windows PE on the Secure Boot path: a 512 MiB boot.wim over TFTP with blksize 1468 and
# windowsize 8, fetched by the atftp client (the boot manager's stand-in) as \sources\boot.wim from
# the release-built olvenk serve, against atftpd serving the same file with the same options, and
# the same file over HTTP from the same olvenk serve (curl). olvenk (which listens on every
# address) and atftpd each run in a namespace of their own, joined to the client's by a veth pair
# of its own; the rounds alternate olvenk and atftpd (which one goes first alternates too), 5 each.
# Usage: secure_boot_bench.sh <olvenk program>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../scripts/netns.sh"
olvenk="$1"
atftpd="${OLVENK_ATFTPD:-/opt/olvenk-peers/atftpd/usr/sbin/atftpd}"
rounds="${OLVENK_BENCH_ROUNDS:-5}"
[ -x "$atftpd" ] || { echo "skipped: $atftpd is missing"; exit 0; }
[ -x "$olvenk" ] || { echo "skipped: $olvenk is missing (make build)"; exit 0; }
command -v atftp >/dev/null || { echo "skipped: the atftp client is missing"; exit 0; }
work="$(mktemp -d /tmp/olvenk-sb-bench-XXXXXX)"
chmod 755 "$work"
srv="olvenk-sbb-srv-$$" cli="olvenk-sbb-cli-$$" sif="olsbs$$" cif="olsbc$$"
peer="olvenk-sbb-peer-$$" pif="olsbp$$" cpif="olsbq$$"
ours_ip=192.0.2.1 atftpd_ip=192.0.3.1
pgids=()
start_server() {  # <namespace> <command...>; sets $started (the leader of its own process group)
  local ns=$1
  shift
  setsid ip netns exec "$ns" "$@" >>"$work/servers.log" 2>&1 &
  started=$!
  pgids+=("$started")
}
cleanup() {
  for g in "${pgids[@]}"; do stop_group TERM "$g" 2>/dev/null || true; done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
netns_pair "$srv" "$cli" "$sif" "$cif" "$ours_ip/24" 192.0.2.2/24
ip netns add "$peer"
ip -n "$peer" link add "$pif" type veth peer name "$cpif" netns "$cli"
ip -n "$peer" addr add "$atftpd_ip/24" dev "$pif"
ip -n "$cli" addr add 192.0.3.2/24 dev "$cpif"
ip -n "$peer" link set lo up
ip -n "$peer" link set "$pif" up
ip -n "$cli" link set "$cpif" up

# One ready image whose boot.wim and the copy the Secure Boot path sends are the same bytes.
image=sbbenchimage
dir="$work/content/images/$image"
mkdir -p "$dir/sources" "$dir/efi/boot" "$work/data/db" "$work/peer/sources"
head -c $((512 << 20)) /dev/urandom >"$dir/sources/boot.wim"
ln "$dir/sources/boot.wim" "$dir/sources/boot-olvenk.wim"
ln "$dir/sources/boot.wim" "$work/peer/sources/boot.wim"
printf 'stand-in boot manager\n' >"$dir/efi/boot/bootx64.efi"
chmod -R a+rX "$work"
cat >"$work/data/db/images.json" <<JSON
[{"id":"$image","name":"Windows 11","dir":"$image","status":"ready","default":true,"installFile":"sources/install.wim"}]
JSON
cat >"$work/data/db/settings.json" <<JSON
{"setupDone":true,"serverIp":"$ours_ip","bootMode":"off","tftp":true,"secureBootPath":true,"internet":false,
 "backup":{"enabled":false,"hour":1,"keep":14,"dir":""}}
JSON
cat >"$work/config.json" <<JSON
{"dataDir":"$work/data","contentDir":"$work/content","httpPort":8080,"httpsPort":0,"listenAddr":"0.0.0.0"}
JSON
cat "$dir/sources/boot.wim" >/dev/null  # both servers read from the page cache
start_server "$srv" "$olvenk" serve --config "$work/config.json"
start_server "$peer" "$atftpd" --daemon --no-fork --user root --group root --port 69 --bind-address "$atftpd_ip" \
  --logfile /dev/null --maxthread 100 "$work/peer"
for _ in $(seq 100); do ip netns exec "$cli" curl -fs "http://$ours_ip:8080/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
tftp_up() { [ -n "$(ss -N "$srv" -Hlun "sport = :69")" ] && [ -n "$(ss -N "$peer" -Hlun "sport = :69")" ]; }
for _ in $(seq 200); do tftp_up && break; sleep 0.05; done
tftp_up || { cat "$work/servers.log"; echo "the TFTP servers did not start" >&2; exit 1; }

size=$(stat -c %s "$dir/sources/boot.wim")
tftp_secs() {  # <server ip> <remote name>: seconds for one whole transfer (fails on a short file)
  rm -f "$work/got"
  local t0 t1
  t0=$(date +%s.%N)
  ip netns exec "$cli" atftp --option "blksize 1468" --option "windowsize 8" -g -r "$2" -l "$work/got" "$1" >/dev/null 2>&1
  t1=$(date +%s.%N)
  [ "$(stat -c %s "$work/got" 2>/dev/null || echo 0)" = "$size" ] || { echo "short TFTP transfer from $1" >&2; return 1; }
  python3 -c "print($t1 - $t0)"
}
http_secs() {
  ip netns exec "$cli" curl -fs -o /dev/null -w '%{time_total}\n' "http://$ours_ip:8080/boot/image/$image/sources/boot.wim"
}
: >"$work/ours" ; : >"$work/peer.t" ; : >"$work/http"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then
    tftp_secs "$ours_ip" '\sources\boot.wim' >>"$work/ours"
    tftp_secs "$atftpd_ip" sources/boot.wim >>"$work/peer.t"
  else
    tftp_secs "$atftpd_ip" sources/boot.wim >>"$work/peer.t"
    tftp_secs "$ours_ip" '\sources\boot.wim' >>"$work/ours"
  fi
  http_secs >>"$work/http"
done
echo "== Secure Boot path: 512 MiB boot.wim, $rounds alternating rounds, MiB/s median [min-max]"
python3 - "$size" "$work/ours" "$work/peer.t" "$work/http" <<'PY'
import statistics, sys
size = int(sys.argv[1])
def mibs(path):
    return sorted(size / 1048576 / float(t) for t in open(path).read().split())
ours, peer, http = mibs(sys.argv[2]), mibs(sys.argv[3]), mibs(sys.argv[4])
fig = lambda v: f"{statistics.median(v):.0f} [{v[0]:.0f}-{v[-1]:.0f}]"
print(f"TFTP blksize 1468 windowsize 8 (atftp): olvenk {fig(ours)}, atftpd {fig(peer)}, "
      f"ratio {statistics.median(ours) / statistics.median(peer):.2f} (target 1.0 or better)")
print(f"HTTP from olvenk serve (curl): {fig(http)}, {statistics.median(http) / statistics.median(ours):.1f}x the TFTP figure")
PY
