# The bridge in a network namespace of its own that the QEMU boot tests share, sourced by them
# (bash). Set ns (the namespace name) and ip_srv (the server's address on the bridge) first; every
# process started with in_ns_bg leads a process group of its own and is ended by it on exit.

leaders=()
# stop_group <pid>: ends the process group the pid leads, politely first.
stop_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 -- "-$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$1" 2>/dev/null || true
}
cleanup() {
  for p in "${leaders[@]}"; do stop_group "$p"; done
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
in_ns() { ip netns exec "$ns" "$@"; }
# in_ns_bg <log> <command...>: runs the command in the namespace in the background as the leader
# of a new process group; $bg is its PID. (ip netns exec forks, so its own PID would not do:
# nsenter and setsid both exec in place.)
in_ns_bg() {
  local log=$1
  shift
  setsid nsenter --net="/run/netns/$ns" "$@" >"$log" 2>&1 &
  bg=$!
  leaders+=("$bg")
}
# bridge_up <tap...>: the namespace, its bridge br0 at $ip_srv/24, and the taps on it.
bridge_up() {
  ip netns add "$ns"
  in_ns ip link set lo up
  in_ns ip link add br0 type bridge
  in_ns ip addr add "$ip_srv/24" dev br0
  in_ns ip link set br0 up
  for tap in "$@"; do
    in_ns ip tuntap add "$tap" mode tap
    in_ns ip link set "$tap" master br0
    in_ns ip link set "$tap" up
  done
}
