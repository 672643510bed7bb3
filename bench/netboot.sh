#!/usr/bin/env bash
# Network boot side by side with its peer, in two network namespaces joined by a veth pair:
# ProxyDHCP against dnsmasq (same client). TFTP is measured by tftp_bench.sh.
# Usage: netboot.sh <folder with netboot_server and netboot_client>
set -euo pipefail
bin="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/olvenk-netboot-XXXXXX)"
chmod 755 "$work"
srv="olvenk-bench-srv-$$" cli="olvenk-bench-cli-$$" sif="olbs$$" cif="olbc$$"
server_ip=192.0.2.1
pid=""

stop_server() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
}
cleanup() {
  stop_server
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip -n "$srv" link add "$sif" type veth peer name "$cif" netns "$cli"
ip -n "$srv" addr add "$server_ip/24" dev "$sif"
ip -n "$cli" addr add 192.0.2.2/24 dev "$cif"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "$sif" up
ip -n "$cli" link set "$cif" up

wait_udp() {  # <port> [<listeners>]
  for _ in $(seq 200); do
    [ "$(ss -N "$srv" -Hlun "sport = :$1" | wc -l)" -ge "${2:-1}" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
client() { ip netns exec "$cli" "$bin/netboot_client" "$@"; }

echo "== ProxyDHCP: olvenk vs dnsmasq (PXE DISCOVER -> OFFER, same client)"
dhcp_run() { client dhcp "$cif" 2000 16 20000; }
ip netns exec "$srv" "$bin/netboot_server" dhcp "$server_ip" &
pid=$!
wait_udp 67
read -r o_med o_p99 o_rate o_lost < <(dhcp_run)
stop_server
ip netns exec "$srv" dnsmasq --keep-in-foreground --port=0 --no-resolv --no-hosts --bind-interfaces \
  --interface="$sif" --dhcp-range=192.0.2.0,proxy --pxe-service=x86PC,"Network boot",undionly \
  --dhcp-leasefile="$work/leases" --pid-file="$work/dnsmasq.pid" --log-facility="$work/dnsmasq.log" --quiet-dhcp &
pid=$!
wait_udp 67
read -r p_med p_p99 p_rate p_lost < <(dhcp_run)
stop_server
printf "%-10s %12s %12s %14s %6s\n" "" "median us" "p99 us" "answers/s" "lost"
printf "%-10s %12s %12s %14s %6s\n" olvenk "$o_med" "$o_p99" "$o_rate" "$o_lost"
printf "%-10s %12s %12s %14s %6s\n" dnsmasq "$p_med" "$p_p99" "$p_rate" "$p_lost"
python3 -c "import sys; m, p = map(float, sys.argv[1:]); print(f'latency ratio (dnsmasq median / olvenk median): {p/m:.2f}  (target 1.0 or better)')" "$o_med" "$p_med"
python3 -c "import sys; o, p = map(float, sys.argv[1:]); print(f'rate ratio (olvenk / dnsmasq): {o/p:.2f}')" "$o_rate" "$p_rate"
