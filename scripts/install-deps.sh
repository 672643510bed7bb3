#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and the
# dashboard's npm packages. Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build ccache g++ pkg-config make git
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev libre2-dev libpugixml-dev libzip-dev zlib1g-dev
  libspdlog-dev libfmt-dev libwim-dev
  # tests, fuzzing, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev clang-tidy-16 clang-format-16
  # agents (cross-compiled Windows programs) and running them
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  # real peers for tests and benchmarks
  genisoimage wimtools gcab wixl cabextract p7zip-full
  busybox udhcpc python3-scapy tftp-hpa atftp curl
  ipxe ipxe-qemu ovmf qemu-system-x86 shim-signed tcpdump
  tftpd-hpa dnsmasq nginx wrk hyperfine libxml2-utils iproute2 procps psmisc
  python3 python3-yaml udftools msitools unzip zip openssl time tzdata
  # a clock moved forward under a running server (hours-long windows in black-box tests)
  libfaketime
  # dashboard
  nodejs chromium chromium-driver fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # Debian starts these peers as services on install; the tests and benchmarks start their own.
  for svc in tftpd-hpa dnsmasq nginx; do
    $sudo systemctl disable --now "$svc" >/dev/null 2>&1 || true
    $sudo service "$svc" stop >/dev/null 2>&1 || true
  done
fi

# atftpd (a TFTP server that windows, a benchmark peer) conflicts with tftpd-hpa as a package, so
# its program is unpacked from the Debian archive beside the checkout instead of installed.
peers=/opt/olvenk-peers
if [ ! -x "$peers/atftpd/usr/sbin/atftpd" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  tmp="$(mktemp -d)"; chmod 755 "$tmp"
  (cd "$tmp" && apt-get download -qq atftpd >/dev/null)
  $sudo mkdir -p "$peers/atftpd"
  $sudo dpkg-deb -x "$tmp"/atftpd_*.deb "$peers/atftpd"
  rm -rf "$tmp"
fi

# The dashboard's npm packages (once web/ exists).
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$top/web/package.json" ]; then
  if [ ! -d "$top/web/node_modules" ] || [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ]; then
    (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
