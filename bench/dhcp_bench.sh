#!/usr/bin/env bash
# DHCP side by side with dnsmasq, in two network namespaces joined by a veth pair, one client for
# both: ProxyDHCP DISCOVER -> OFFER, and full mode holding 10,000 leases (new clients' OFFERs, and
# new clients through the whole exchange). Every run starts its server afresh on the same leases
# and lasts 50,000 requests or clients or 4 seconds, whichever ends first; each round runs
# olvenk, then dnsmasq; 5 rounds; median [min-max] and the ratio olvenk / dnsmasq.
# Usage: dhcp_bench.sh <folder with dhcp_server and dhcp_client>
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/netns.sh"
bin="$(cd "$1" && pwd)"
rounds=${DHCP_BENCH_ROUNDS:-5}
existing=10000 clients=50000 window=32 seconds=4
work="$(mktemp -d /tmp/olvenk-dhcp-bench-XXXXXX)"
srv="olvenk-dhcpb-srv-$$" cli="olvenk-dhcpb-cli-$$" sif="olds$$" cif="oldc$$"
server_ip=10.40.0.1 first=10.40.0.10 last=10.40.255.250 mask=255.255.0.0
pid=""

stop_server() {
  [ -n "$pid" ] || return 0
  local p=$pid
  pid=""
  stop_group TERM "$p"
}
cleanup() {
  stop_server || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

netns_pair "$srv" "$cli" "$sif" "$cif" "$server_ip/16" 10.40.0.2/16

# The same leases for both servers, in each one's file format, running for another day:
# 02:00:00:00:00:01 holds 10.40.0.10, and so on up the pool.
python3 - "$existing" "$first" "$work" <<'PY'
import ipaddress, sys, time
n, first, work = int(sys.argv[1]), ipaddress.IPv4Address(sys.argv[2]), sys.argv[3]
expires = int(time.time()) + 86400
with open(f"{work}/leases.olvenk", "w") as ours, open(f"{work}/leases.dnsmasq", "w") as peer:
    ours.write("# OLVENK DHCP leases: expiry (Unix seconds), MAC, address\n")
    for i in range(n):
        mac = "02:00:" + ":".join(f"{b:02x}" for b in (i + 1).to_bytes(4, "big"))
        ours.write(f"{expires} {mac} {first + i}\n")
        peer.write(f"{expires} {mac} {first + i} * *\n")
PY

# start <olvenk|dnsmasq> <proxy|full>: the server on fresh copies of the leases.
start() {
  cp "$work/leases.olvenk" "$work/run.olvenk"
  cp "$work/leases.dnsmasq" "$work/run.dnsmasq"
  local dnsmasq=(dnsmasq --keep-in-foreground --port=0 --no-resolv --no-hosts --bind-interfaces --interface="$sif"
                 --pid-file="$work/dnsmasq.pid" --log-facility="$work/dnsmasq.log" --quiet-dhcp)
  case "$1 $2" in
    "olvenk proxy") setsid ip netns exec "$srv" "$bin/dhcp_server" proxy "$server_ip" & ;;
    "olvenk full") setsid ip netns exec "$srv" "$bin/dhcp_server" full "$server_ip" "$first" "$last" "$mask" "$work/run.olvenk" & ;;
    # dnsmasq is told not to ping an address before offering it: olvenk does not either.
    "dnsmasq proxy") setsid ip netns exec "$srv" "${dnsmasq[@]}" --dhcp-leasefile="$work/proxy.dnsmasq" --dhcp-range=10.40.0.0,proxy \
                       --pxe-service=x86PC,"Network boot",undionly & ;;
    "dnsmasq full") setsid ip netns exec "$srv" "${dnsmasq[@]}" --dhcp-leasefile="$work/run.dnsmasq" --dhcp-range="$first,$last,$mask,2h" --no-ping \
                      --dhcp-lease-max=200000 --dhcp-boot=undionly.kpxe & ;;
  esac
  pid=$!
  wait_udp "$srv" 67
}
client() { ip netns exec "$cli" "$bin/dhcp_client" "$@"; }

# run <row> <server> <mode> <client mode> <client arguments...>: one fresh server, one
# measurement; appends "<row> <server> <what the client printed>" to the results.
run() {
  local row=$1 server=$2 mode=$3 kind=$4
  shift 4
  start "$server" "$mode"
  echo "$row $server $(client "$kind" "$cif" "$@")" >>"$work/results"
  stop_server
}
: >"$work/results"
for round in $(seq "$rounds"); do
  for server in olvenk dnsmasq; do
    run proxy "$server" proxy offer 2000 "$window" "$clients" "$seconds"
    run offers "$server" full offer 0 "$window" "$clients" "$seconds"
    run leases "$server" full lease "$window" "$clients" "$seconds"
  done
done

python3 - "$work/results" "$rounds" "$existing" "$window" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    row, server, *values = line.split()
    rows.setdefault(row, {}).setdefault(server, []).append([float(v) for v in values])
rounds, existing, window = sys.argv[2], int(sys.argv[3]), sys.argv[4]
# Per row: the column of the client's output that is the rate, and the one that counts losses.
what = {
    "proxy": ("ProxyDHCP DISCOVER->OFFER", 2, 3),
    "offers": (f"full, {existing:,} leases: new clients' DISCOVER->OFFER", 2, 3),
    "leases": (f"full, {existing:,} leases: new clients DISCOVER..ACK", 0, 2),
}
def fmt(xs):
    return f"{statistics.median(xs):,.0f} [{min(xs):,.0f}-{max(xs):,.0f}]"
print(f"replies per second, {window} in flight, {rounds} alternating rounds: median [min-max]")
print(f"{'measure':52s} {'olvenk':>24s} {'dnsmasq':>24s} {'ratio':>7s}")
for row, (label, rate, lost) in what.items():
    ours = [r[rate] for r in rows[row]["olvenk"]]
    peer = [r[rate] for r in rows[row]["dnsmasq"]]
    ratio = statistics.median(ours) / statistics.median(peer)
    lost_note = ""
    lo, lp = sum(r[lost] for r in rows[row]["olvenk"]), sum(r[lost] for r in rows[row]["dnsmasq"])
    if lo or lp:
        lost_note = f"  (unanswered: olvenk {lo:.0f}, dnsmasq {lp:.0f})"
    print(f"{label:52s} {fmt(ours):>24s} {fmt(peer):>24s} {ratio:7.2f}{lost_note}")
lat = lambda s: statistics.median(r[0] for r in rows["proxy"][s])
print(f"ProxyDHCP DISCOVER->OFFER one at a time, median latency: olvenk {lat('olvenk'):.1f} us, "
      f"dnsmasq {lat('dnsmasq'):.1f} us")
print("ratio = olvenk / dnsmasq replies per second (target 1.0 or better)")
PY
