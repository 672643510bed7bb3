// The responder's UDP socket, which knows the interface each datagram arrived on.
// (IP_PKTINFO, so that replies leave where the request came in; broadcast allowed.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"
#include "base/ipv4.h"
#include "boot/dhcp/udp_addr.h"

namespace olvenk::dhcp::detail {

// One received datagram and the local side it arrived on.
struct Arrival {
  std::size_t size = 0;  // bytes stored in the buffer (a longer datagram is cut)
  UDPAddr from;
  IPv4 local;       // our address on the arrival interface
  int ifindex = 0;  // the arrival interface
};

// An IPv4 UDP socket bound to 0.0.0.0:port with SO_BROADCAST and IP_PKTINFO, non-blocking;
// shared sets SO_REUSEADDR, so that a port other sockets also bind (the DHCP client port) can
// be read beside them. Failures carry the errno ("bind: Address already in use").
Result<boost::asio::ip::udp::socket> OpenListener(boost::asio::io_context& io, int port, bool shared = false);

// Reads one waiting datagram into buf; nullopt when none is waiting.
Result<std::optional<Arrival>> Receive(int fd, std::span<std::uint8_t> buf);

// Sends data to `to` from the local address the request arrived on; a broadcast also leaves
// through the arrival interface (the routing table would pick one interface for all).
Status SendVia(int fd, std::string_view data, UDPAddr to, const Arrival& via, bool broadcast);

}  // namespace olvenk::dhcp::detail
