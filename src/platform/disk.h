// Free space and volume identity of folders.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace olvenk::platform {

struct DiskSpace {
  std::uint64_t free = 0;   // bytes available to this user
  std::uint64_t total = 0;  // size of the file system
};

Result<DiskSpace> DiskFree(const std::string& path);
// True when both paths are on the same file system (the same device id).
bool SameVolume(const std::string& a, const std::string& b);

}  // namespace olvenk::platform
