// The machine's network interfaces and their IPv4 addresses, and its host name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olvenk::platform {

struct InterfaceAddr {
  std::string name;    // interface name
  std::uint32_t ip;    // IPv4 address, host byte order
  std::uint32_t mask;  // netmask, host byte order
  bool up = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in the order the system reports them.
std::vector<InterfaceAddr> InterfaceAddrs();
// The host name as the system reports it ("" on failure).
std::string HostName();

}  // namespace olvenk::platform
