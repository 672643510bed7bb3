// FileSource over pread(2).
#include "iso/file_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenk::iso {

// Opens a file, records its size once and serves reads by absolute offset. The descriptor's own
// position is never used, so concurrent ReadAt calls share no changing state. An object is built
// only after open and fstat succeed, so the destructor has a valid descriptor to close.
Result<std::shared_ptr<FileSource>> FileSource::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  struct stat st;
  // A directory opens read-only without error, so it is refused here; err keeps the reason before
  // close can change errno.
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0) {
    ::close(fd);
    return Fail(Error::System("open " + path, err));
  }
  return std::shared_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size), path));
}

FileSource::~FileSource() { ::close(fd_); }

Result<std::size_t> FileSource::ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    if (off + done > static_cast<std::uint64_t>(INT64_MAX)) break;
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("read " + path_, errno));
    }
    // End of file: the caller gets the shorter count, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace olvenk::iso
