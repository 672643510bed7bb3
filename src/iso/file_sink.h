// FileSink: a Writer that creates or truncates a file and reports every write and close error.
#pragma once

#include <string>

#include "base/error.h"
#include "base/io.h"
#include "iso/file_source.h"

namespace olvenk::iso {

class FileSink final : public Writer {
 public:
  // Creates or truncates path with mode (less the umask); "create <path>: <reason>".
  static Result<FileSink> Create(const std::string& path, unsigned mode);
  FileSink(FileSink&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  FileSink& operator=(FileSink&&) = delete;
  // Closes without reporting when Close was not called.
  ~FileSink() override;

  // Writes all of data; "write <path>: <reason>".
  Status Write(std::string_view data) override;
  // Appends up to len bytes of src from offset off, copied by the kernel without passing
  // through this process's memory. Returns the bytes copied, 0 at the end of src. Fails
  // with "copy <path>: <reason>"; CannotCopyDirectly tells the failures that mean these two
  // files cannot be copied this way at all (then nothing was written).
  Result<std::size_t> CopyFrom(const FileSource& src, std::uint64_t off, std::size_t len);
  static bool CannotCopyDirectly(const Error& e);
  // Closes the file; "close <path>: <reason>". A second call does nothing.
  Status Close();

 private:
  FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace olvenk::iso
