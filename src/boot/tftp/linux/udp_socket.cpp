// Linux side of the TFTP sockets: IP_PKTINFO on the listener, interface binding per transfer.
#include "boot/tftp/detail/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net.h"

namespace olvenk::tftp::detail {

namespace ip = boost::asio::ip;

Result<ip::udp::socket> OpenListener(boost::asio::io_context& io, const ip::udp::endpoint& at) {
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System("socket", ec.value()));
  if (auto st = platform::EnablePacketInfo(sock.native_handle()); !st) return Fail(st.error());
  if (sock.bind(at, ec); ec) return Fail(Error::System("bind", ec.value()));
  if (sock.native_non_blocking(true, ec); ec) return Fail(Error::System("non-blocking", ec.value()));
  return sock;
}

Result<std::optional<Arrival>> Receive(int fd, std::span<std::uint8_t> buf) {
  auto d = platform::ReceiveDatagram(fd, buf);
  if (!d) return Fail(d.error());
  if (!*d) return std::nullopt;
  return Arrival{(*d)->size, ip::udp::endpoint(ip::address_v4((*d)->fromIP), (*d)->fromPort),
                 ip::address_v4((*d)->localIP), (*d)->ifindex};
}

Result<ip::udp::socket> OpenTransferSocket(boost::asio::io_context& io, const Arrival& req) {
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System("socket", ec.value()));
  // Pinning the interface matters when two bench networks share an address range; it needs
  // CAP_NET_RAW, and without it the local address alone still chooses the way out.
  if (req.ifindex > 0) {
    (void)::setsockopt(sock.native_handle(), SOL_SOCKET, SO_BINDTOIFINDEX, &req.ifindex, sizeof req.ifindex);
  }
  if (sock.bind(ip::udp::endpoint(req.local, 0), ec); ec) return Fail(Error::System("bind", ec.value()));
  if (sock.connect(req.from, ec); ec) return Fail(Error::System("connect", ec.value()));
  return sock;
}

}  // namespace olvenk::tftp::detail
