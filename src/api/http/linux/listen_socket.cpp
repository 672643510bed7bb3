// Listening-socket calls on Linux: close and getsockname.
#include "api/http/detail/listen_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace olvenk::http::detail {

void CloseSocket(int fd) { ::close(fd); }

bool IsIPv6Socket(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return ss.ss_family == AF_INET6;
}

}  // namespace olvenk::http::detail
