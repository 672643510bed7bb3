// File operations the store and settings need beyond std::filesystem: durable writes with
// modes, appends, exclusive creation, reads that tell absence apart, hard links and renames with
// errno-carrying errors.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::platform {

// True when the error is "no such file or directory".
bool IsNotExist(const Error& e);
// True when the error is "file exists" (a new file's path is taken).
bool IsExist(const Error& e);
// True when the error says the volume (or the user's quota on it) is full.
bool IsNoSpace(const Error& e);
// Reads a whole file; the error carries errno and reads "open <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);
// A file mapped read-only into memory (empty files map to an empty view).
class MappedFile {
 public:
  static Result<MappedFile> Open(const std::string& path);
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  MappedFile& operator=(MappedFile&& o) noexcept;
  ~MappedFile();
  std::string_view View() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// A file written in pieces: created or truncated with mode, then Write, then Commit (flush to
// stable storage and close). Dropping it without Commit closes it.
class FileWriter {
 public:
  static Result<FileWriter> Create(const std::string& path, unsigned mode);
  // Creates a new file with mode; fails when path exists (IsExist tells it), so no one else's
  // file is ever written into.
  static Result<FileWriter> CreateNew(const std::string& path, unsigned mode);
  FileWriter(FileWriter&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  ~FileWriter();
  Status Write(std::string_view data);
  // Flushes to stable storage and closes.
  Status Commit();
  // Closes without waiting for stable storage.
  Status Close();

 private:
  FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Writes data to path + ".tmp", flushes it to stable storage, keeps the current file as
// path + ".bak" (a hard link) and renames the new file over path: a reader sees the old file or
// the new one, never a part of either. A failed write removes the ".tmp" file, so that a full
// disk gets its space back at once.
Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode = 0640);
// The same with the content produced in pieces by fill, which writes through the given sink.
Status WriteAtomicWith(const std::string& path, unsigned mode,
                       const std::function<Status(const std::function<Status(std::string_view)>&)>& fill);

// Creates or truncates path with mode, writes data, flushes it to stable storage and closes.
Status WriteFileSync(const std::string& path, std::string_view data, unsigned mode);
// Writes without flushing to stable storage.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode);
// Appends data to path, creating it with mode when missing. The data goes out in one write
// where the system allows, so lines of concurrent writers do not interleave. Empty data only
// creates the file. Errors read "open <path>: …" or "write <path>: …".
Status AppendFile(const std::string& path, std::string_view data, unsigned mode);
Status Rename(const std::string& from, const std::string& to);
Status Link(const std::string& existing, const std::string& newPath);
Status Remove(const std::string& path);
// Creates path and its parents with mode (existing folders are left alone).
Status MkdirAll(const std::string& path, unsigned mode);
bool Exists(const std::string& path);
Status Chmod(const std::string& path, unsigned mode);

}  // namespace olvenk::platform
