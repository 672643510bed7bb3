// Files for the file sender on Linux: open/fstat, pread and sendfile.
#include "api/http/detail/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "platform/signals.h"

namespace olvenk::http::detail {

// Opens files and moves their bytes, either into memory with pread or straight to a socket with
// sendfile. FileHandle owns one descriptor, with -1 meaning none, and moving it empties the source
// so that it is closed once. Both transfer calls take explicit offsets and leave the file's own
// position alone.
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenedFile> OpenForSending(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System(fmt::format("open {}", path), errno));
  OpenedFile f;
  // Ownership passes to f before fstat, so the error return below closes the descriptor.
  f.file = FileHandle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Error::System(fmt::format("stat {}", path), errno));
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modUnix = st.st_mtim.tv_sec;
  f.isDir = S_ISDIR(st.st_mode);
  return f;
}

Result<std::size_t> ReadFileAt(int fd, std::span<char> buf, std::uint64_t off) {
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(off + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("read", errno));
    }
    // End of file: the caller gets fewer bytes than buf holds, possibly 0, and no error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<SendResult> SendFileToSocket(int sock, int fd, std::uint64_t off, std::size_t count) {
  // sendfile has no MSG_NOSIGNAL: a peer that went away must end this transfer, not the process.
  platform::IgnoreBrokenPipe();
  for (;;) {
    // sendfile advances o, a local copy; the caller must advance its own offset by the returned
    // count, which may be less than asked.
    off_t o = static_cast<off_t>(off);
    ssize_t n = ::sendfile(sock, fd, &o, count);
    if (n >= 0) return SendResult{static_cast<std::size_t>(n), false};
    if (errno == EINTR) continue;
    // The socket's buffer is full. The true flag tells this apart from a count of 0 with false,
    // which means no bytes were left at off.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult{0, true};
    return Fail(Error::System("sendfile", errno));
  }
}

}  // namespace olvenk::http::detail
