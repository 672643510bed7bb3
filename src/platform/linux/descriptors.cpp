// The open-file limit on Linux: getrlimit and setrlimit of RLIMIT_NOFILE.
#include "platform/descriptors.h"

#include <cerrno>
#include <sys/resource.h>

namespace olvenk::platform {

// Reads and lifts the process's RLIMIT_NOFILE soft limit, with 0 standing for an unlimited value
// and, in the plain query, for a failed call too.
std::uint64_t OpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return r.rlim_cur;
}

Result<std::uint64_t> RaiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return Fail(Error::System("raise the open-file limit", errno));
  if (r.rlim_cur != r.rlim_max) {
    // Starting from the values just read leaves the hard limit as it is: soft 1024 with hard 4096
    // becomes 4096 for both.
    rlimit want = r;
    want.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) != 0) return Fail(Error::System("raise the open-file limit", errno));
    r = want;
  }
  return r.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(r.rlim_cur);
}

}  // namespace olvenk::platform
