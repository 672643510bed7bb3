// stat(2) behind FileInfo.
#include "platform/file_info.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/linux/stat_info.h"

namespace olvenk::platform {

// Turns a stat record into a FileInfo, the one conversion shared by Stat here and by
// FileReader::Info for an open descriptor.
FileInfo InfoFromStat(const struct stat& st) {
  FileInfo i;
  i.kind = S_ISREG(st.st_mode) ? FileKind::kRegular : S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
  i.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  i.modSeconds = st.st_mtim.tv_sec;
  i.modNanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return i;
}

// The offset is looked up for the modification's own instant, so a file changed in winter keeps
// the winter offset when shown in summer.
Time FileInfo::ModTime() const { return Time::FromUnix(modSeconds, modNanoseconds, LocalOffset(modSeconds)); }

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::System("stat " + path, errno));
  return InfoFromStat(st);
}

}  // namespace olvenk::platform
