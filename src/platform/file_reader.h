// A file opened for reading: in order from the start, or at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/file_info.h"

namespace olvenk::platform {

// Errors name the path and keep errno: "open <path>: <reason>", "stat <path>: …", "read <path>: …".
class FileReader {
 public:
  // Opens path read-only.
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  FileReader& operator=(FileReader&& o) noexcept;
  ~FileReader();

  // Kind, size and modification of the open file (the file opened, even if renamed since).
  Result<FileInfo> Info() const;
  // Reads up to buf.size() bytes at the current position; 0 at the end of the file.
  Result<std::size_t> Read(std::span<char> buf);
  // Reads up to buf.size() bytes at off, leaving the position alone; fewer only at the end.
  Result<std::size_t> ReadAt(std::span<char> buf, std::uint64_t off) const;

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace olvenk::platform
