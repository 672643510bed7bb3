// The machine's network interfaces and their IPv4 addresses, and its host name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace olvenk::platform {

struct InterfaceAddr {
  std::string name;     // interface name
  std::uint32_t ip;     // IPv4 address, host byte order
  std::uint32_t mask;   // netmask, host byte order
  bool up = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in the order the system reports them.
std::vector<InterfaceAddr> InterfaceAddrs();
// The host name as the system reports it ("" on failure).
std::string HostName();

// One UDP datagram and the local side it arrived on. Addresses in host byte order.
struct Datagram {
  std::size_t size = 0;  // bytes stored in the buffer (a longer datagram is cut)
  std::uint32_t fromIP = 0;
  std::uint16_t fromPort = 0;
  std::uint32_t localIP = 0;  // our address on the arrival interface
  int ifindex = 0;            // the arrival interface (0 when the socket does not report it)
};
// Asks the socket to report the arrival interface and local address of each datagram.
// Failures carry the errno.
Status EnablePacketInfo(int fd);
// Reads one waiting IPv4 datagram without blocking; nullopt when none is waiting.
Result<std::optional<Datagram>> ReceiveDatagram(int fd, std::span<std::uint8_t> buf);

}  // namespace olvenk::platform
