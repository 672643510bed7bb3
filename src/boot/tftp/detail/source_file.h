// A file opened for one transfer: regular files only, read at offsets.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace olvenk::tftp::detail {

class SourceFile final : public ByteSource {
 public:
  // Opens path for reading without ever blocking on it: a FIFO, device or folder is refused
  // ("not a regular file"), since opening or reading one could stall every transfer.
  static Result<SourceFile> Open(const std::string& path);
  SourceFile(SourceFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile() override;

  // Fills buf from off until it is full or the file ends.
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override;
  std::uint64_t Size() const override { return size_; }

 private:
  SourceFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace olvenk::tftp::detail
