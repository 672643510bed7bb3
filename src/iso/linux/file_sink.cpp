// FileSink over write(2).
#include "iso/file_sink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace olvenk::iso {

// Holds one descriptor that Create opens and Close gives up, turning failed system calls into
// errors that name the path. Write and CopyFrom both append at the descriptor's own file position,
// so they can be mixed on one file. Close marks the descriptor as gone, which keeps the destructor
// from closing it again.
Result<FileSink> FileSink::Create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::System("create " + path, errno));
  return FileSink(fd, path);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write " + path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> FileSink::CopyFrom(const FileSource& src, std::uint64_t off, std::size_t len) {
  // Such an offset does not fit the signed off_t; it counts as the end of src.
  if (off > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  for (;;) {
    off_t in = static_cast<loff_t>(off);
    // The null output offset makes the kernel use and advance fd_'s position, while src's own
    // position stays untouched.
    ssize_t n = ::copy_file_range(src.fd_, &in, fd_, nullptr, len, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::System("copy " + path_, errno));
  }
}

bool FileSink::CannotCopyDirectly(const Error& e) {
  int err = e.SysErrno();
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

Status FileSink::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before closing, since Linux releases the descriptor even when close reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(Error::System("close " + path_, errno));
  return {};
}

}  // namespace olvenk::iso
