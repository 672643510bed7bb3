// Random bytes through getrandom(2).
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace olvenk::platform {

Status RandomBytes(std::span<std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    // The kernel may hand over fewer bytes than asked, so each pass requests only the part after
    // done, and an empty buf makes no call.
    ssize_t n = ::getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      // An interrupted call delivered nothing, so it is repeated with done unchanged.
      if (errno == EINTR) continue;
      return Fail(Error::System("random source", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> RandomString(std::size_t n) {
  std::string s(n, '\0');
  auto st = RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(s.data()), n));
  if (!st) return std::unexpected(st.error());
  return s;
}

}  // namespace olvenk::platform
