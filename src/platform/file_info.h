// What the file system says about a path: its kind, size and last modification.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace olvenk::platform {

enum class FileKind { kRegular, kDirectory, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modSeconds = 0;      // last modification, seconds since the Unix epoch
  std::int32_t modNanoseconds = 0;  // and the part of a second

  bool IsRegular() const { return kind == FileKind::kRegular; }
  bool IsDir() const { return kind == FileKind::kDirectory; }
  // The last modification with the local zone's offset at that instant.
  Time ModTime() const;
};

// Examines path, following symbolic links. Fails with "stat <path>: <reason>" keeping errno
// (IsNotExist tells a missing path).
Result<FileInfo> Stat(const std::string& path);

}  // namespace olvenk::platform
