// Linux side of the TFTP sockets: IP_PKTINFO on the listener, interface binding per transfer.
#include "boot/tftp/detail/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace olvenk::tftp::detail {

namespace ip = boost::asio::ip;

Result<ip::udp::socket> OpenListener(boost::asio::io_context& io, const ip::udp::endpoint& at) {
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System("socket", ec.value()));
  int on = 1;
  if (::setsockopt(sock.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    return Fail(Error::System("packet info", errno));
  }
  if (sock.bind(at, ec); ec) return Fail(Error::System("bind", ec.value()));
  if (sock.native_non_blocking(true, ec); ec) return Fail(Error::System("non-blocking", ec.value()));
  return sock;
}

Result<std::optional<Arrival>> Receive(int fd, std::span<std::uint8_t> buf) {
  sockaddr_in peer{};
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr mh{};
  mh.msg_name = &peer;
  mh.msg_namelen = sizeof peer;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &mh, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return Fail(Error::System("read", errno));
  }
  Arrival a;
  a.size = std::min(static_cast<std::size_t>(n), buf.size());
  a.from = ip::udp::endpoint(ip::address_v4(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port));
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    a.local = ip::address_v4(ntohl(info.ipi_spec_dst.s_addr));
    a.ifindex = info.ipi_ifindex;
  }
  return a;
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
