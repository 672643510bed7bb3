// statvfs and stat based disk queries.
#include "platform/disk.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace olvenk::platform {

// Answers questions about the file system a path lies on, from one statvfs or two stat calls.
Result<DiskSpace> DiskFree(const std::string& path) {
  struct statvfs s;
  if (::statvfs(path.c_str(), &s) != 0) return Fail(Error::System("statvfs " + path, errno));
  // Both counts are in units of f_frsize, so 1,000 units of 4,096 bytes give 4,096,000.
  return DiskSpace{static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize,
                   static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize};
}

bool SameVolume(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // A path that cannot be examined counts as a different volume.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

}  // namespace olvenk::platform
