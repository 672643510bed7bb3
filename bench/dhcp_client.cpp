// The client of the DHCP peer comparison (dhcp_bench.sh): one PXE client for every server.
//   dhcp_client offer <iface> <sequential> <window> <total> <seconds>
//     PXE DISCOVERs by broadcast, each from a new hardware address; prints
//     "<median-us> <p99-us> <replies-per-s> <lost>": latency over the sequential requests, then
//     the rate of OFFERs with `window` DISCOVERs outstanding.
//   dhcp_client lease <iface> <window> <clients> <seconds>
//     new clients, each through the whole exchange (DISCOVER, OFFER, REQUEST naming the offering
//     server and the offered address, ACK), `window` clients at a time; prints
//     "<replies-per-s> <clients-per-s> <lost>".
// The rate runs end after `total` requests or `clients` clients, or once `seconds` have passed
// (what is in flight then is still waited for), so that a slow server costs no more time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5;

// A BOOTREQUEST from the PXE ROM of a BIOS machine with hardware address 52:54:<client>.
std::string request(std::uint8_t type, std::uint32_t xid, std::uint32_t client, std::uint32_t offered = 0,
                    std::uint32_t server = 0) {
  std::string b(240, '\0');
  b[0] = 1, b[1] = 1, b[2] = 6;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(xid >> (24 - 8 * i));
  b[10] = static_cast<char>(0x80);  // broadcast replies: the client has no address yet
  b[28] = 0x52, b[29] = 0x54;
  for (int i = 0; i < 4; ++i) b[30 + i] = static_cast<char>(client >> (24 - 8 * i));
  b[236] = 99, b[237] = static_cast<char>(130), b[238] = 83, b[239] = 99;
  auto addr = [&](std::uint8_t code, std::uint32_t a) {
    b += static_cast<char>(code);
    b += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) b += static_cast<char>(a >> (24 - 8 * i));
  };
  b += std::string("\x35\x01", 2);
  b += static_cast<char>(type);
  if (type == kRequest) {
    addr(50, offered);
    addr(54, server);
  }
  const std::string vendor = "PXEClient:Arch:00000:UNDI:002001";
  b += static_cast<char>(60);
  b += static_cast<char>(vendor.size());
  b += vendor;
  b += std::string("\x5d\x02\x00\x00", 4);
  b += std::string("\x37\x04\x01\x03\x2b\x3c", 6);
  b += static_cast<char>(0xff);
  return b;
}

std::uint32_t be32(const char* p) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8) | static_cast<unsigned char>(p[3]);
}

struct Reply {
  std::uint32_t xid = 0, yiaddr = 0, server = 0;
  std::uint8_t type = 0;
};

// A BOOTREPLY's transaction, offered address, message type and server identifier.
std::optional<Reply> parse(const char* d, std::size_t n) {
  if (n < 240 || d[0] != 2) return std::nullopt;
  Reply r{be32(d + 4), be32(d + 16)};
  for (std::size_t i = 240; i < n;) {
    const auto code = static_cast<unsigned char>(d[i]);
    if (code == 0) {
      ++i;
      continue;
    }
    if (code == 255 || i + 1 >= n) break;
    const std::size_t len = static_cast<unsigned char>(d[i + 1]);
    if (i + 2 + len > n) break;
    if (code == 53 && len == 1) r.type = static_cast<std::uint8_t>(d[i + 2]);
    if (code == 54 && len == 4) r.server = be32(d + i + 2);
    i += 2 + len;
  }
  return r;
}

// A socket on 0.0.0.0:68 of iface that may broadcast, with a one-second receive deadline.
int clientSocket(const char* iface) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int on = 1, buf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface, static_cast<socklen_t>(std::strlen(iface)));
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(68);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

struct Broadcaster {
  int fd;
  sockaddr_in to{};
  explicit Broadcaster(int f) : fd(f) {
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = INADDR_BROADCAST;
  }
  void send(const std::string& d) const {
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

int offerMain(int argc, char** argv) {
  if (argc < 7) return 2;
  const int sequential = std::atoi(argv[3]), window = std::atoi(argv[4]);
  int total = std::atoi(argv[5]);
  const auto limit = std::chrono::duration<double>(std::atof(argv[6]));
  const int fd = clientSocket(argv[2]);
  Broadcaster out(fd);
  char buf[2048];
  std::uint32_t xid = 0x10000;
  int lost = 0;

  std::vector<double> lat;
  for (int i = 0; i < sequential; ++i) {
    const std::uint32_t x = ++xid;
    const auto t0 = Clock::now();
    out.send(request(kDiscover, x, x));
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0) {
        ++lost;
        break;
      }
      auto r = parse(buf, static_cast<std::size_t>(n));
      if (r && r->xid == x) {
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        break;
      }
    }
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    return lat.empty() ? 0.0
                       : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * static_cast<double>(lat.size())))];
  };

  int sent = 0, answered = 0;
  const std::uint32_t base = xid + 1;
  const auto t0 = Clock::now();
  for (; sent < window && sent < total; ++sent) out.send(request(kDiscover, base + sent, base + sent));
  while (answered < total) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;  // a second of silence: the rest are lost
    auto r = parse(buf, static_cast<std::size_t>(n));
    if (!r || r->xid < base || r->type != kOffer) continue;
    ++answered;
    if (Clock::now() - t0 > limit) total = sent;
    if (sent < total) {
      out.send(request(kDiscover, base + sent, base + sent));
      ++sent;
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  lost += total - answered;
  std::printf("%.1f %.1f %.0f %d\n", pct(0.5), pct(0.99), answered / secs, lost);
  return 0;
}

int leaseMain(int argc, char** argv) {
  if (argc < 6) return 2;
  const int window = std::atoi(argv[3]);
  int clients = std::atoi(argv[4]);
  const auto limit = std::chrono::duration<double>(std::atof(argv[5]));
  const int fd = clientSocket(argv[2]);
  Broadcaster out(fd);
  char buf[2048];
  // In-flight clients by transaction; a client keeps its transaction through the exchange.
  std::unordered_map<std::uint32_t, bool> requested;
  const std::uint32_t base = 0x20000;
  int started = 0, done = 0;
  long replies = 0;
  auto startOne = [&] {
    const std::uint32_t x = base + static_cast<std::uint32_t>(started++);
    requested[x] = false;
    out.send(request(kDiscover, x, x));
  };
  const auto t0 = Clock::now();
  while (started < window && started < clients) startOne();
  while (done < clients) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;  // a second of silence: the rest are lost
    auto r = parse(buf, static_cast<std::size_t>(n));
    if (!r) continue;
    auto it = requested.find(r->xid);
    if (it == requested.end()) continue;
    if (r->type == kOffer && !it->second) {
      ++replies;
      it->second = true;
      out.send(request(kRequest, r->xid, r->xid, r->yiaddr, r->server));
    } else if (r->type == kAck && it->second) {
      ++replies;
      ++done;
      requested.erase(it);
      if (Clock::now() - t0 > limit) clients = started;
      if (started < clients) startOne();
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%.0f %.0f %d\n", static_cast<double>(replies) / secs, done / secs, clients - done);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "offer") return offerMain(argc, argv);
  if (mode == "lease") return leaseMain(argc, argv);
  std::fprintf(stderr,
               "usage: dhcp_client offer <iface> <sequential> <window> <total> <seconds>\n"
               "       dhcp_client lease <iface> <window> <clients> <seconds>\n");
  return 2;
}
