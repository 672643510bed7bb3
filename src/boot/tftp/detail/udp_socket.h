// The TFTP sockets: the listener and one socket per transfer, on the request's address.
// (The listener learns the local side of every request through IP_PKTINFO.)
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"

namespace olvenk::tftp::detail {

// One received request and the local side it arrived on.
struct Arrival {
  std::size_t size = 0;  // bytes stored in the buffer
  boost::asio::ip::udp::endpoint from;
  boost::asio::ip::address_v4 local;  // our address on the arrival interface
  int ifindex = 0;
};

// An IPv4 UDP socket bound to at, non-blocking, with IP_PKTINFO. Failures carry the errno.
Result<boost::asio::ip::udp::socket> OpenListener(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& at);

// Reads one waiting datagram into buf; nullopt when none is waiting.
Result<std::optional<Arrival>> Receive(int fd, std::span<std::uint8_t> buf);

// A socket on a fresh ephemeral port of the request's local address and interface, connected
// to the client, so that the kernel passes on only the client's own packets.
Result<boost::asio::ip::udp::socket> OpenTransferSocket(boost::asio::io_context& io, const Arrival& req);

}  // namespace olvenk::tftp::detail
