# Network namespaces for tests and benchmarks, sourced by their scripts (bash).

# netns_pair <server-ns> <client-ns> <server-if> <client-if> <server-addr/prefix> <client-addr/prefix>:
# two new namespaces joined by a veth pair, both ends and loopback up.
netns_pair() {
  ip netns add "$1"
  ip netns add "$2"
  ip -n "$1" link add "$3" type veth peer name "$4" netns "$2"
  ip -n "$1" addr add "$5" dev "$3"
  ip -n "$2" addr add "$6" dev "$4"
  for ns in "$1" "$2"; do ip -n "$ns" link set lo up; done
  ip -n "$1" link set "$3" up
  ip -n "$2" link set "$4" up
}

# wait_udp <ns> <port>: waits up to 10 s for a UDP listener on port in ns.
wait_udp() {
  for _ in $(seq 200); do
    [ -n "$(ss -N "$1" -Hlun "sport = :$2")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on UDP port $2 in $1" >&2
  return 1
}

# stop_group <signal> <pid>: signals the process group led by pid (a program started with
# setsid, so that its children go too) and waits for it; fails when any of them is still there.
stop_group() {
  kill "-$1" -- "-$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
  for _ in $(seq 50); do
    pgrep -g "$2" >/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$2" 2>/dev/null || true
  echo "processes of group $2 were still running after SIG$1" >&2
  return 1
}
