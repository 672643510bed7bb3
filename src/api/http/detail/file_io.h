// Files for the file sender: open and examine, read at an offset, and hand to a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace olvenk::http::detail {

// An open file descriptor, closed when the handle goes away.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  ~FileHandle();
  int Fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct OpenedFile {
  FileHandle file;
  std::uint64_t size = 0;
  std::int64_t modUnix = 0;  // last modification, seconds since the Unix epoch
  bool isDir = false;
};

// Opens path read-only and examines it.
Result<OpenedFile> OpenForSending(const std::string& path);
// Reads up to buf.size() bytes at off; fewer only at the end of the file.
Result<std::size_t> ReadFileAt(int fd, std::span<char> buf, std::uint64_t off);

// Outcome of one attempt to pass file bytes straight to a socket.
struct SendResult {
  std::size_t sent = 0;     // bytes that went out
  bool wouldBlock = false;  // the socket is full: wait until it can take more
};
// Sends up to count bytes of fd from off to the non-blocking socket sock (sendfile).
Result<SendResult> SendFileToSocket(int sock, int fd, std::uint64_t off, std::size_t count);

}  // namespace olvenk::http::detail
