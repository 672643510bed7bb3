// Linux side of SourceFile: open without blocking, fstat, pread.
#include "boot/tftp/detail/source_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/tftp/messages.h"

namespace olvenk::tftp::detail {

// Turns a path into an owned descriptor with the size fstat reports at open time; ReadAt then
// reads at given offsets and the destructor closes the descriptor. O_NONBLOCK keeps open from
// waiting on a FIFO that has no writer, so the regular-file check gets to refuse it.
Result<SourceFile> SourceFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause from fstat is saved first.
    int err = errno;
    ::close(fd);
    return Fail(Error::System("stat " + path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("open {}: {}", path, msg::kNotRegular));
  }
  return SourceFile(fd, static_cast<std::uint64_t>(st.st_size));
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> SourceFile::ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const {
  std::size_t got = 0;
  // pread may deliver less than asked, so reading resumes at got; end of file leaves a short
  // count, not an error.
  while (got < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::System("read", errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace olvenk::tftp::detail
