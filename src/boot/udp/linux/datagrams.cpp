// Linux side of the UDP sockets: IP_PKTINFO, recvmmsg, sendmsg from a chosen side, SO_BINDTOIFINDEX.
#include "boot/udp/detail/datagrams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "boot/udp/messages.h"

namespace olvenk::udp::detail {
namespace {

in_addr inAddr(IPv4 a) { return in_addr{htonl(a.v)}; }

constexpr IPv4 kBroadcast{0xffffffff};

// Room for the one control message asked for: the arrival's in_pktinfo.
struct alignas(cmsghdr) Control {
  char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

}  // namespace

Status EnablePacketInfo(int fd) {
  int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    return Fail(Error::System(msg::kPacketInfo, errno));
  }
  return {};
}

void BindToInterface(int fd, int ifindex) {
  (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &ifindex, sizeof ifindex);
}

Status SendFrom(int fd, std::string_view data, UDPAddr to, const Arrival& via) {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(to.Port);
  dest.sin_addr = inAddr(to.IP);
  iovec iov{const_cast<char*>(data.data()), data.size()};
  Control control{};
  msghdr mh{};
  mh.msg_name = &dest;
  mh.msg_namelen = sizeof dest;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  if (via.ifindex != 0) {
    mh.msg_control = control.bytes;
    mh.msg_controllen = sizeof control.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // Only a broadcast is pinned to the interface: a unicast reply (to a relay agent behind a
    // router) follows the routing table from the arrival's address.
    info.ipi_ifindex = to.IP == kBroadcast ? via.ifindex : 0;
    info.ipi_spec_dst = inAddr(via.local);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd, &mh, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Error::System(msg::kSend, errno));
  return {};
}

struct BatchReader::State {
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> bytes;  // one buffer of `size` bytes per message
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iov;
  std::vector<sockaddr_in> from;
  std::vector<Control> control;
  std::vector<Arrival> arrivals;
};

BatchReader::BatchReader(std::size_t count, std::size_t size) : s_(std::make_unique<State>()) {
  count = std::max<std::size_t>(count, 1);
  s_->size = size;
  // Left unwritten until datagrams arrive, so an idle listener keeps its pages out of memory.
  s_->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(count * size);
  s_->msgs.resize(count);
  s_->iov.resize(count);
  s_->from.resize(count);
  s_->control.resize(count);
  s_->arrivals.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    s_->iov[i] = iovec{s_->bytes.get() + i * size, size};
    msghdr& h = s_->msgs[i].msg_hdr;
    h.msg_name = &s_->from[i];
    h.msg_iov = &s_->iov[i];
    h.msg_iovlen = 1;
    h.msg_control = s_->control[i].bytes;
  }
}

BatchReader::BatchReader(BatchReader&&) noexcept = default;
BatchReader::~BatchReader() = default;

Result<std::span<const Arrival>> BatchReader::Read(int fd, std::size_t most) {
  State& s = *s_;
  most = std::clamp<std::size_t>(most, 1, s.msgs.size());
  // The kernel shortens these to what it wrote: give every message its full room again.
  for (std::size_t i = 0; i < most; ++i) {
    mmsghdr& m = s.msgs[i];
    m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    m.msg_hdr.msg_controllen = sizeof(Control::bytes);
    m.msg_hdr.msg_flags = 0;
  }
  int n;
  do {
    n = ::recvmmsg(fd, s.msgs.data(), static_cast<unsigned>(most), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::span<const Arrival>();
    return Fail(Error::System(msg::kRead, errno));
  }
  for (int i = 0; i < n; ++i) {
    mmsghdr& m = s.msgs[i];
    Arrival& a = s.arrivals[i];
    a.data = std::span<const std::uint8_t>(s.bytes.get() + i * s.size, std::min<std::size_t>(m.msg_len, s.size));
    a.from = UDPAddr{IPv4{ntohl(s.from[i].sin_addr.s_addr)}, ntohs(s.from[i].sin_port)};
    a.local = IPv4{};
    a.ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr); c; c = CMSG_NXTHDR(&m.msg_hdr, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      a.local = IPv4{ntohl(info.ipi_spec_dst.s_addr)};
      a.ifindex = info.ipi_ifindex;
    }
  }
  return std::span<const Arrival>(s.arrivals.data(), static_cast<std::size_t>(n));
}

}  // namespace olvenk::udp::detail
