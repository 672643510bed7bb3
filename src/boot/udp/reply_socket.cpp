// OpenReplySocket: an ephemeral socket on the arrival's side, connected to its sender.
#include "boot/udp/reply_socket.h"

#include "boot/udp/detail/datagrams.h"
#include "boot/udp/messages.h"

namespace olvenk::udp {

namespace ip = boost::asio::ip;

Result<ip::udp::socket> OpenReplySocket(boost::asio::io_context& io, const Arrival& from) {
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System(msg::kSocket, ec.value()));
  // Pinning the interface matters when two bench networks share an address range.
  if (from.ifindex > 0) detail::BindToInterface(sock.native_handle(), from.ifindex);
  if (sock.bind(ip::udp::endpoint(ip::address_v4(from.local.v), 0), ec); ec) {
    return Fail(Error::System(msg::kBind, ec.value()));
  }
  if (sock.connect(ip::udp::endpoint(ip::address_v4(from.from.IP.v), from.from.Port), ec); ec) {
    return Fail(Error::System(msg::kConnect, ec.value()));
  }
  return sock;
}

}  // namespace olvenk::udp
