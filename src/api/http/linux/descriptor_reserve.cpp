// DescriptorReserve on Linux: /dev/null held open, accept4 and close.
#include "api/http/detail/descriptor_reserve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvenk::http::detail {

// Holds a spare descriptor so that, when the process has none left, RefuseOne can free it, accept
// one waiting connection and close that at once. If reopening fails, fd_ is negative and later
// closes skip it.
DescriptorReserve::DescriptorReserve() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

DescriptorReserve::~DescriptorReserve() {
  if (fd_ >= 0) ::close(fd_);
}

void DescriptorReserve::RefuseOne(int listenFd) {
  if (fd_ >= 0) ::close(fd_);
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) ::close(fd);
  fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace olvenk::http::detail
