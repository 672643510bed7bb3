// ByteSource helpers.
#include "base/bytes.h"

#include <algorithm>
#include <cstring>

namespace olvenk {

Result<std::size_t> MemorySource::ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const {
  // Reports the end as 0 bytes and also keeps the subtraction below from wrapping around.
  if (off >= b_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(buf.size(), b_.size() - off);
  std::memcpy(buf.data(), b_.data() + off, n);
  return n;
}

Status ReadFull(const ByteSource& src, std::span<std::uint8_t> buf, std::uint64_t off) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = src.ReadAt(buf.subspan(done), off + done);
    if (!n) return std::unexpected(n.error());
    // Zero bytes with room left in buf means the source has ended; without this test the loop
    // would never finish.
    if (*n == 0) return Fail("unexpected EOF");
    done += *n;
  }
  return {};
}

}  // namespace olvenk
