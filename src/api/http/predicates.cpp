// Request predicates: host names, origins, client networks and the open API paths.
#include "api/http/predicates.h"

#include <charconv>
#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "base/strings.h"

namespace olvenk::http {

namespace {

// Splits "host:port" the way URL authorities are written; nullopt when there is no port part.
std::optional<std::string_view> splitHost(std::string_view hp) {
  // Bracketed form: "[::1]:80" has "]" at index 4 and ":" at 5, so the host is "::1". "[::1]"
  // alone has nothing after the bracket and gives nullopt. The port text itself is not checked.
  if (!hp.empty() && hp.front() == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos || end + 1 >= hp.size() || hp[end + 1] != ':') return std::nullopt;
    std::string_view host = hp.substr(1, end - 1);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    return host;
  }
  // The last colon is tried as the port separator: "example:80" gives "example", while "fe80::1"
  // leaves "fe80:", whose remaining colon marks it as a bare IPv6 address.
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hp.substr(0, colon);
  // More than one colon without brackets is an IPv6 address, not host and port.
  if (host.find(':') != std::string_view::npos || host.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

// Compares the first bits of both addresses byte by byte. For 108 bits that is 13 whole bytes,
// then a last round with 4 bits left and mask 0xf0. Zero bits match every address.
bool inPrefix(const IPAddr& ip, const std::uint8_t* net, int bits) {
  for (int i = 0; i < 16 && bits > 0; i++, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

// Takes only the first two octets of the network, so bits must not exceed 16. The 96 added covers
// the ::ffff: prefix that IPv4 addresses carry in IPAddr.
bool inV4(const IPAddr& ip, std::uint8_t a, std::uint8_t b, int bits) {
  if (!ip.v4) return false;
  std::uint8_t net[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, 0, 0};
  return inPrefix(ip, net, 96 + bits);
}

bool inV6(const IPAddr& ip, std::uint8_t a, std::uint8_t b, int bits) {
  if (ip.v4) return false;
  std::uint8_t net[16] = {a, b};
  return inPrefix(ip, net, bits);
}

}  // namespace

std::string HostOnly(std::string_view hostPort) {
  if (auto h = splitHost(hostPort)) return std::string(*h);
  std::string_view s = hostPort;
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return std::string(s);
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return EqualFold(HostOnly(origin), HostOnly(host));
}

bool AllowedHost(std::string_view host, std::string_view machineHostName, const std::vector<std::string>& serverNames) {
  std::string h = ToLower(HostOnly(host));
  // Since an empty name returns here, h is not empty below and a blank serverNames entry cannot
  // match it.
  if (h.empty() || ParseIP(h) || h == "localhost") return true;
  std::string machine = ToLower(machineHostName);
  if (!machine.empty()) {
    if (h == machine) return true;
    // First label: "box.lan" gives "box". Without a dot, find returns npos and substr keeps the
    // whole name.
    if (h == machine.substr(0, machine.find('.'))) return true;
  }
  for (const auto& n : serverNames) {
    if (EqualFold(TrimSpace(n), h)) return true;
  }
  return false;
}

bool AllowedClient(std::string_view remoteAddr, const std::vector<std::string>& adminNetworks) {
  auto ip = ParseIP(HostOnly(remoteAddr));
  if (!ip) return false;
  static const std::uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool loopback = inV4(*ip, 127, 0, 8) || (!ip->v4 && std::memcmp(ip->bytes, kLoop6, 16) == 0);
  // Seven bits of 0xfc cover first bytes 0xfc and 0xfd.
  bool priv = inV4(*ip, 10, 0, 8) || inV4(*ip, 172, 16, 12) || inV4(*ip, 192, 168, 16) || inV6(*ip, 0xfc, 0, 7);
  // Ten bits leave mask 0xc0 for the second byte, so fe80 to febf match.
  bool linkLocal = inV4(*ip, 169, 254, 16) || inV6(*ip, 0xfe, 0x80, 10);
  if (loopback || priv || linkLocal) return true;
  for (const auto& n : adminNetworks) {
    if (InCIDR(*ip, TrimSpace(n))) return true;
  }
  return false;
}

bool PublicAPI(std::string_view path) {
  return path == "/api/health" || path == "/api/auth/login" || path == "/api/auth/status";
}

std::optional<IPAddr> ParseIP(std::string_view text) {
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    // A zone only belongs to IPv6 addresses.
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    // "fe80::1%eth0" becomes "fe80::1"; the length limit below applies to what remains.
    text = text.substr(0, pct);
  }
  if (text.empty() || text.size() > 64) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  IPAddr out;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    out.bytes[10] = out.bytes[11] = 0xff;
    std::memcpy(out.bytes + 12, b.data(), 4);
    out.v4 = true;
    return out;
  }
  auto v6 = a.to_v6();
  auto b = v6.to_bytes();
  std::memcpy(out.bytes, b.data(), 16);
  // Flagging mapped addresses as IPv4 makes them equal to the plain IPv4 form in bytes and flag,
  // so the IPv4 rules apply to both.
  out.v4 = v6.is_v4_mapped();
  return out;
}

bool InCIDR(const IPAddr& ip, std::string_view cidr) {
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view addr = cidr.substr(0, slash), bitsText = cidr.substr(slash + 1);
  // ParseIP would silently drop a zone, so a network written with one is refused first.
  if (addr.find('%') != std::string_view::npos) return false;
  auto net = ParseIP(addr);
  if (!net || bitsText.empty()) return false;
  int bits = 0;
  auto [p, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  // The number must use up the whole text: "16x" stops early and fails.
  if (ec != std::errc() || p != bitsText.data() + bitsText.size()) return false;
  // A network written as IPv4 compares IPv4 addresses only, and IPv6 likewise.
  bool v4Text = addr.find(':') == std::string_view::npos;
  if (v4Text != ip.v4) return false;
  int max = v4Text ? 32 : 128;
  if (bits < 0 || bits > max) return false;
  return inPrefix(ip, net->bytes, v4Text ? 96 + bits : bits);
}

}  // namespace olvenk::http
