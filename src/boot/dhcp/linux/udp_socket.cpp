// Linux side of the responder's socket: IP_PKTINFO on receive and send.
#include "boot/dhcp/detail/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net.h"

namespace olvenk::dhcp::detail {
namespace {

// Opens the responder's socket and moves single datagrams through it. Receive notes the local
// address and interface in an Arrival, which SendVia takes back so that the reply carries the
// right source address. IPv4 values are in host byte order here and are turned to network order
// when the kernel structures are filled.
in_addr inAddr(IPv4 a) { return in_addr{htonl(a.v)}; }

}  // namespace

Result<boost::asio::ip::udp::socket> OpenListener(boost::asio::io_context& io, int port, bool shared) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System("socket", ec.value()));
  if (sock.set_option(boost::asio::socket_base::broadcast(true), ec); ec) {
    return Fail(Error::System("broadcast", ec.value()));
  }
  // Enabled before bind, so that the first datagram to arrive already carries its interface.
  if (auto st = platform::EnablePacketInfo(sock.native_handle()); !st) return Fail(st.error());
  if (shared) {
    // Linux looks at this flag during bind, so setting it afterwards would not let the port be
    // shared.
    if (sock.set_option(boost::asio::socket_base::reuse_address(true), ec); ec) {
      return Fail(Error::System("reuse address", ec.value()));
    }
  }
  if (sock.bind(ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)), ec); ec) {
    return Fail(Error::System("bind", ec.value()));
  }
  // Set on the descriptor itself, because Receive and SendVia work on the raw fd rather than
  // through Asio.
  if (sock.native_non_blocking(true, ec); ec) return Fail(Error::System("non-blocking", ec.value()));
  return sock;
}

Result<std::optional<Arrival>> Receive(int fd, std::span<std::uint8_t> buf) {
  auto d = platform::ReceiveDatagram(fd, buf);
  if (!d) return Fail(d.error());
  // The outer result tells failure; an empty inner optional only means that nothing is waiting.
  if (!*d) return std::nullopt;
  return Arrival{(*d)->size, UDPAddr{IPv4{(*d)->fromIP}, (*d)->fromPort}, IPv4{(*d)->localIP}, (*d)->ifindex};
}

Status SendVia(int fd, std::string_view data, UDPAddr to, const Arrival& via, bool broadcast) {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(to.Port);
  dest.sin_addr = inAddr(to.IP);
  iovec iov{const_cast<char*>(data.data()), data.size()};
  // CMSG_SPACE counts the trailing padding and sizes the buffer, while CMSG_LEN below leaves it
  // out. The alignment is needed because the buffer is accessed as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr mh{};
  mh.msg_name = &dest;
  mh.msg_namelen = sizeof dest;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  // Without an arrival interface no control data is attached, and the kernel picks both route and
  // source address.
  if (via.ifindex != 0) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // For unicast, 0 leaves the interface to the routing table, while ipi_spec_dst still sets the
    // source address.
    info.ipi_ifindex = broadcast ? via.ifindex : 0;
    info.ipi_spec_dst = inAddr(via.local);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n;
  // Only an interrupted call is repeated; other errors, a full send buffer's EAGAIN included, go
  // back to the caller.
  do {
    n = ::sendmsg(fd, &mh, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Error::System("send", errno));
  return {};
}

}  // namespace olvenk::dhcp::detail
