// Reader and Writer adapters.
#include "base/io.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace olvenk {

Result<std::size_t> StringReader::Read(std::span<char> buf) {
  // pos_ never passes the size, so the subtraction cannot wrap; at the end it gives 0, the end
  // mark of Read.
  std::size_t n = std::min(buf.size(), s_.size() - pos_);
  std::memcpy(buf.data(), s_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::size_t> LimitReader::Read(std::span<char> buf) {
  if (left_ == 0) return 0;
  // Shrinking the buffer keeps the inner reader from being read past the limit.
  if (buf.size() > left_) buf = buf.first(static_cast<std::size_t>(left_));
  auto n = r_.Read(buf);
  // Only bytes actually read count against the limit; a failed read leaves it unchanged.
  if (n) left_ -= *n;
  return n;
}

Result<std::uint64_t> Copy(Writer& w, Reader& r, std::size_t bufSize) {
  auto buf = std::make_unique<char[]>(bufSize);
  std::uint64_t total = 0;
  for (;;) {
    auto n = r.Read(std::span<char>(buf.get(), bufSize));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto st = w.Write(std::string_view(buf.get(), *n)); !st) return std::unexpected(st.error());
    total += *n;
  }
}

Result<std::string> ReadAll(Reader& r, std::uint64_t max) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Tested before appending, so out never exceeds max; input of exactly max bytes is accepted.
    if (out.size() + *n > max) return Failf("input is larger than {} bytes", max);
    out.append(buf, *n);
  }
}

}  // namespace olvenk
