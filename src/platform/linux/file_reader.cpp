// FileReader over a read-only descriptor.
#include "platform/file_reader.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/stat_info.h"

namespace olvenk::platform {

// Reads a file through one descriptor that the object owns from Open until destruction, with -1
// marking a moved-from reader. Read advances the kernel's file position, while ReadAt passes its
// own offset, so the two can be mixed.
Result<FileReader> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  return FileReader(fd, path);
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed before it is overwritten; clearing o.fd_ then leaves a
    // single owner for the one taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileInfo> FileReader::Info() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(Error::System("stat " + path_, errno));
  return InfoFromStat(st);
}

Result<std::size_t> FileReader::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::System("read " + path_, errno));
  }
}

Result<std::size_t> FileReader::ReadAt(std::span<char> buf, std::uint64_t off) const {
  std::size_t got = 0;
  // pread may return less than asked, so the loop goes on until the buffer is full or the file
  // ends: 100 bytes at offset 950 of a 1,000-byte file give 50, then 0, and the result is 50.
  while (got < buf.size()) {
    if (off + got > static_cast<std::uint64_t>(INT64_MAX)) break;  // past any file's end
    ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("read " + path_, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace olvenk::platform
