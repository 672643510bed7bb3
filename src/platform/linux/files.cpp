// POSIX file operations with errno-carrying errors.
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenk::platform {
namespace {

// Wraps POSIX file calls so that failures carry the operation, the path and errno. Whole-file
// writes and FileWriter both push their bytes through writeAll; they differ in who owns the
// descriptor and in whether fsync runs before close. WriteAtomicWith builds on the rest: it fills
// a FileWriter on a temporary file, commits it, links the old file as a backup and renames last.
// MappedFile and FileWriter own their resource alone and release it on destruction.
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A bare descriptor has no path to name, so the callers take only errno from this error and
      // build their own message.
      return Fail(Error::System("", errno));
    }
    // A write may accept fewer bytes than offered; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// how picks O_TRUNC to replace the content or O_APPEND to add to it. mode matters only when the
// file is created, and the process umask still applies to it.
Status write(const std::string& path, std::string_view data, unsigned mode, bool sync, int how = O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  auto st = writeAll(fd, data);
  if (!st) {
    ::close(fd);
    return Fail(Error::System("write " + path, st.error().SysErrno()));
  }
  if (sync && ::fsync(fd) != 0) {
    // close may change errno, so the value that explains the failure is kept first.
    int e = errno;
    ::close(fd);
    return Fail(Error::System("sync " + path, e));
  }
  if (::close(fd) != 0) return Fail(Error::System("close " + path, errno));
  return {};
}

}  // namespace

bool IsNotExist(const Error& e) { return e.SysErrno() == ENOENT; }
bool IsExist(const Error& e) { return e.SysErrno() == EEXIST; }
bool IsNoSpace(const Error& e) { return e.SysErrno() == ENOSPC || e.SysErrno() == EDQUOT; }

Result<MappedFile> MappedFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(Error::System("stat " + path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error::System("read " + path, EISDIR));
  }
  MappedFile m;
  // mmap rejects a length of zero, so an empty file leaves m with its null pointer and zero size,
  // which View turns into an empty view.
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return Fail(Error::System("mmap " + path, e));
    }
    ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    // The mapping stays valid after the descriptor is closed, so m keeps only the address and the
    // length that munmap needs.
    m.data_ = p;
    m.size_ = static_cast<std::size_t>(st.st_size);
  }
  ::close(fd);
  return m;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The current mapping is released with its own size before both fields are overwritten.
    if (data_) ::munmap(data_, size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

Result<FileWriter> FileWriter::Create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  return FileWriter(fd, path);
}

Result<FileWriter> FileWriter::CreateNew(const std::string& path, unsigned mode) {
  // O_EXCL makes the existence check and the creation one step: of two processes creating the same
  // path, one gets EEXIST.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  return FileWriter(fd, path);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::Write(std::string_view data) {
  auto st = writeAll(fd_, data);
  if (!st) return Fail(Error::System("write " + path_, st.error().SysErrno()));
  return {};
}

Status FileWriter::Close() {
  int fd = fd_;
  // fd_ is cleared before the close, even if that fails, because Linux frees the number anyway and
  // the destructor could otherwise close a descriptor opened since under the same number.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(Error::System("close " + path_, errno));
  return {};
}

Status FileWriter::Commit() {
  // When the flush fails, fd_ stays set and the destructor closes the file.
  if (::fsync(fd_) != 0) return Fail(Error::System("sync " + path_, errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(Error::System("close " + path_, errno));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("open " + path, errno));
  std::string out;
  struct stat st;
  // The size is only a hint for reserving memory. The loop below reads until 0, so a file that
  // grows meanwhile or reports size 0, as many under /proc do, is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(Error::System("read " + path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status WriteFileSync(const std::string& path, std::string_view data, unsigned mode) {
  return write(path, data, mode, true);
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  return write(path, data, mode, false);
}

Status AppendFile(const std::string& path, std::string_view data, unsigned mode) {
  // With O_APPEND the kernel moves to the end of the file as part of each write, so another
  // writer's data is not overwritten.
  return write(path, data, mode, false, O_APPEND);
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(Error::System("rename " + from + " " + to, errno));
  return {};
}

Status Link(const std::string& existing, const std::string& newPath) {
  if (::link(existing.c_str(), newPath.c_str()) != 0) {
    return Fail(Error::System("link " + existing + " " + newPath, errno));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(Error::System("remove " + path, errno));
  return {};
}

Status MkdirAll(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) return {};
  // Create the parents first so each level gets the requested mode.
  if (p.has_parent_path() && p.parent_path() != p) {
    // With only "a" present, "a/b/c" recurses to "a/b" and then "a", which returns at once; "a/b"
    // and "a/b/c" are then made on the way back.
    auto st = MkdirAll(p.parent_path().string(), mode);
    if (!st) return st;
  }
  // EEXIST is accepted because another process may have created the folder since the check above;
  // the next line then rejects a path taken by something other than a folder.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(Error::System("mkdir " + path, errno));
  if (!std::filesystem::is_directory(p, ec)) return Fail(Error::System("mkdir " + path, ENOTDIR));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status Chmod(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return Fail(Error::System("chmod " + path, errno));
  return {};
}

Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode) {
  return WriteAtomicWith(path, mode, [&](const std::function<Status(std::string_view)>& sink) { return sink(data); });
}

Status WriteAtomicWith(const std::string& path, unsigned mode,
                       const std::function<Status(const std::function<Status(std::string_view)>&)>& fill) {
  // The temporary file lies beside path, since rename cannot move a file across file systems.
  const std::string tmp = path + ".tmp";
  {
    auto w = FileWriter::Create(tmp, mode);
    if (!w) return std::unexpected(w.error());
    auto st = fill([&](std::string_view piece) { return w->Write(piece); });
    // Commit must succeed before the rename below, so that path does not come to name content
    // still waiting to be flushed.
    if (st) st = w->Commit();
    if (!st) {
      // A full disk gets the space of the part written back at once.
      IgnoreError(Remove(tmp), "the write already failed: its error is the one returned");
      return st;
    }
  }
  if (Exists(path)) {
    const std::string bak = path + ".bak";
    // link fails when its target name exists, so the old backup has to go first.
    IgnoreError(Remove(bak), "a stale backup is replaced by the link below, or kept");
    // The link gives the current file a second name without copying it, and path itself stays in
    // place until the rename replaces it.
    IgnoreError(Link(path, bak), "the backup copy is a convenience: the new file replaces the old one all the same");
  }
  return Rename(tmp, path);
}

}  // namespace olvenk::platform
