#!/bin/sh
# Runs a test program in a network namespace of its own, with only the loopback interface up, so
# that whatever listens on this machine (another olvenk serve, dnsmasq on port 67) cannot change
# what the program's port probes see. Without root (or unshare) it runs where it is.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
