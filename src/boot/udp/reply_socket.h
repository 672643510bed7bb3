// OpenReplySocket: a socket of its own for the exchange one arrival starts.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"
#include "boot/udp/listener.h"

namespace olvenk::udp {

// A socket on io, on a fresh ephemeral port of the arrival's local address and interface,
// connected to its sender, so that the kernel passes on only the sender's own packets (its
// address and port). Failures keep the errno ("bind: ...", "connect: ...").
Result<boost::asio::ip::udp::socket> OpenReplySocket(boost::asio::io_context& io, const Arrival& from);

}  // namespace olvenk::udp
