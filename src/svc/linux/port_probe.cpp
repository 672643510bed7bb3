// ProbePort with BSD sockets.
#include "svc/port_probe.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

namespace olvenk::svc {

Status ProbePort(Proto proto, std::uint16_t port) {
  const bool tcp = proto == Proto::kTcp;
  const std::string what = fmt::format("bind {} 0.0.0.0:{}", tcp ? "tcp" : "udp", port);
  int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::System("socket", errno));
  Status result;
  if (tcp) {
    // As the web server does, so a port whose last connections linger in TIME_WAIT counts as free.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    result = Fail(Error::System(what, errno));
  } else if (tcp && ::listen(fd, 1) != 0) {
    result = Fail(Error::System(fmt::format("listen tcp 0.0.0.0:{}", port), errno));
  }
  ::close(fd);
  return result;
}

}  // namespace olvenk::svc
