// UDPAddr: a UDP peer, address and port.
#pragma once

#include <cstdint>
#include <string>

#include "base/ipv4.h"

namespace olvenk::udp {

struct UDPAddr {
  IPv4 IP;
  std::uint16_t Port = 0;
  // "192.168.1.20:68"
  std::string String() const { return IP.String() + ":" + std::to_string(Port); }
};

}  // namespace olvenk::udp
