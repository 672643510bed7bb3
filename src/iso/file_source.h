// FileSource: a ByteSource over a file opened read-only, read with positional reads.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace olvenk::iso {

class FileSource final : public ByteSource {
 public:
  // Opens path read-only; fails with "open <path>: <reason>" carrying errno. The file is
  // closed when the last owner lets go.
  static Result<std::shared_ptr<FileSource>> Open(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Fills buf from off; fewer bytes only at the end of the file. Safe from several threads.
  // Fails with "read <path>: <reason>".
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override;
  // The size when the file was opened.
  std::uint64_t Size() const override { return size_; }

 private:
  friend class FileSink;
  FileSource(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

}  // namespace olvenk::iso
