// IPv4 text and networks.
#include "base/ipv4.h"

#include <charconv>

namespace olvenk {

std::string IPv4::String() const {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

std::optional<IPv4> IPv4::Parse(std::string_view s) {
  std::uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part takes all the remaining text, so "1.2.3.4.5" leaves "4.5", which fails the
    // digit check below.
    std::size_t dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view p = s.substr(0, dot);
    // No empty parts, no signs, no leading zeros (as Go's parser).
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size() || n > 255) return std::nullopt;
    out = (out << 8) | n;
    s = part < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return IPv4{out};
}

bool IPv4::IsPrivate() const {
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168);
}

std::optional<IPv4Net> IPv4Net::Parse(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = IPv4::Parse(s.substr(0, slash));
  std::string_view bits = s.substr(slash + 1);
  int prefix = 0;
  if (!ip || bits.empty() || bits.size() > 2 || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
  if (ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > 32) return std::nullopt;
  IPv4Net n;
  n.prefix = prefix;
  n.addr = IPv4{ip->v & n.Mask()};
  return n;
}

// Relies on addr being masked already, as Parse leaves it; with host bits set it would match
// nothing.
bool IPv4Net::Contains(IPv4 ip) const { return (ip.v & Mask()) == addr.v; }

std::string IPv4Net::String() const { return addr.String() + "/" + std::to_string(prefix); }

int PrefixLength(std::uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  // Zero is handled apart because shifting a 32-bit value by 32 is undefined.
  std::uint32_t expect = n == 0 ? 0 : 0xffffffffu << (32 - n);
  return mask == expect ? n : 0;
}

}  // namespace olvenk
