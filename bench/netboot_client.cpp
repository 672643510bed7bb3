// The DHCP client of the network-boot peer comparison (netboot.sh): one client for both servers.
//   netboot_client dhcp <iface> <sequential> <window> <total>
//     sends PXE DISCOVERs by broadcast and prints "<median-us> <p99-us> <answers-per-s> <lost>":
//     latency over the sequential requests, then the answer rate with `window` outstanding.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int udpSocket(int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

sockaddr_in addr(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

std::string discover(std::uint32_t xid) {
  std::string b(240, '\0');
  b[0] = 1, b[1] = 1, b[2] = 6;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(xid >> (24 - 8 * i));
  b[10] = static_cast<char>(0x80);
  const unsigned char mac[6] = {0x52, 0x54, 0x00, static_cast<unsigned char>(xid >> 16), static_cast<unsigned char>(xid >> 8),
                                static_cast<unsigned char>(xid)};
  std::memcpy(&b[28], mac, 6);
  b[236] = 99, b[237] = static_cast<char>(130), b[238] = 83, b[239] = 99;
  const std::string vendor = "PXEClient:Arch:00000:UNDI:002001";
  b += std::string("\x35\x01\x01", 3);
  b += static_cast<char>(60);
  b += static_cast<char>(vendor.size());
  b += vendor;
  b += std::string("\x5d\x02\x00\x00", 4);
  b += std::string("\x37\x04\x01\x03\x2b\x3c", 6);
  b += static_cast<char>(0xff);
  return b;
}

std::uint32_t xidOf(const char* p) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[4])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[5])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[6])) << 8) | static_cast<unsigned char>(p[7]);
}

int dhcpMain(int argc, char** argv) {
  if (argc < 6) return 2;
  const char* iface = argv[2];
  int sequential = std::atoi(argv[3]), window = std::atoi(argv[4]), totalReq = std::atoi(argv[5]);
  int fd = udpSocket(1000);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface, static_cast<socklen_t>(std::strlen(iface)));
  sockaddr_in me = addr("0.0.0.0", 68);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    std::perror("bind");
    return 1;
  }
  sockaddr_in to = addr("255.255.255.255", 67);
  char buf[2048];
  std::uint32_t xid = 0x10000;
  int lost = 0;
  auto sendOne = [&](std::uint32_t x) {
    std::string d = discover(x);
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };

  std::vector<double> lat;
  for (int i = 0; i < sequential; ++i) {
    std::uint32_t x = ++xid;
    auto t0 = Clock::now();
    sendOne(x);
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0) {
        ++lost;
        break;
      }
      if (n >= 240 && buf[0] == 2 && xidOf(buf) == x) {
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        break;
      }
    }
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * lat.size()))]; };

  int sent = 0, answered = 0;
  std::uint32_t base = xid + 1;
  auto t0 = Clock::now();
  for (; sent < window && sent < totalReq; ++sent) sendOne(base + static_cast<std::uint32_t>(sent));
  while (answered < totalReq) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;  // a second of silence: the rest are lost
    if (n < 240 || buf[0] != 2 || xidOf(buf) < base) continue;
    ++answered;
    if (sent < totalReq) sendOne(base + static_cast<std::uint32_t>(sent++));
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  lost += totalReq - answered;
  std::printf("%.1f %.1f %.0f %d\n", pct(0.5), pct(0.99), answered / secs, lost);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dhcp") return dhcpMain(argc, argv);
  std::fprintf(stderr,
               "usage: netboot_client dhcp <iface> <sequential> <window> <total>\n");
  return 2;
}
