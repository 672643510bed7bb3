// ExtentReader: sequential reads over a file's extents, one positional read per call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "iso/udf/detail/descriptors.h"

namespace olvenk::udf::detail {

class ExtentReader final : public Reader {
 public:
  // exts in recorded order; size is the file's information length.
  ExtentReader(std::shared_ptr<const ByteSource> src, std::uint32_t partStart, std::vector<Extent> exts,
               std::int64_t size)
      : src_(std::move(src)), partStart_(partStart), exts_(std::move(exts)), size_(size) {}

  // Reads up to buf.size() bytes, never past the end of the current extent nor past the
  // information length; 0 at the end of either the length or the extents. A short read of
  // the source (its end) returns what it gave. An extent that is not recorded reads as zeros
  // without touching the source.
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  std::shared_ptr<const ByteSource> src_;
  std::uint32_t partStart_;
  std::vector<Extent> exts_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

}  // namespace olvenk::udf::detail
