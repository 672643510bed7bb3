// ExtentReader.
#include "iso/udf/detail/extent_reader.h"

#include <algorithm>

#include "iso/udf/limits.h"

namespace olvenk::udf::detail {

// Finds the extent holding pos_ by adding up lengths from the first, then serves one piece of it.
// Only pos_ changes between calls, and it advances by the bytes delivered, so a failed read can be
// repeated from the same place. Calls on one reader must not overlap.
Result<std::size_t> ExtentReader::Read(std::span<char> buf) {
  if (pos_ >= size_ || buf.empty()) return 0;
  std::int64_t start = 0;
  for (const Extent& e : exts_) {
    std::int64_t end = start + e.length;
    // With extents of 4096 and 2048 bytes and pos_ 5000, the first is passed and the second yields
    // at most 1144 bytes, from its offset 904.
    if (end > pos_) {
      std::int64_t n = std::min({static_cast<std::int64_t>(buf.size()), end - pos_, size_ - pos_});
      if (!e.recorded) {
        std::fill_n(buf.data(), n, '\0');
        pos_ += n;
        return static_cast<std::size_t>(n);
      }
      // The sector sum wraps at 32 bits as recorded; the byte offset is 64-bit.
      std::uint32_t sector = partStart_ + e.block;
      std::uint64_t off = std::uint64_t{sector} * kSectorSize + static_cast<std::uint64_t>(pos_ - start);
      auto got = src_->ReadAt(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), static_cast<std::size_t>(n)), off);
      if (!got) return std::unexpected(got.error());
      pos_ += static_cast<std::int64_t>(*got);
      return *got;
    }
    start = end;
  }
  return 0;
}

}  // namespace olvenk::udf::detail
