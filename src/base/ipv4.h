// IPv4 addresses and networks: dotted text, CIDR text, membership, private ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvenk {

struct IPv4 {
  std::uint32_t v = 0;  // host byte order
  bool operator==(const IPv4&) const = default;
  std::string String() const;
  // Strict dotted-quad text ("192.168.1.20"); nullopt otherwise.
  static std::optional<IPv4> Parse(std::string_view s);
  // 10/8, 172.16/12, 192.168/16.
  bool IsPrivate() const;
};

struct IPv4Net {
  IPv4 addr;  // network address (masked)
  int prefix = 0;
  // "10.0.0.0/8"; the address is masked to the prefix. nullopt for anything else.
  static std::optional<IPv4Net> Parse(std::string_view s);
  bool Contains(IPv4 ip) const;
  std::string String() const;
  std::uint32_t Mask() const { return prefix == 0 ? 0 : 0xffffffffu << (32 - prefix); }
};

// The number of leading one bits of a mask, or 0 when the mask is not a run of ones.
int PrefixLength(std::uint32_t mask);

}  // namespace olvenk
