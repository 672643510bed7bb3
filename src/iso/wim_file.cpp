// wim::ReadFile over a FileSource.
#include "iso/wim_file.h"

#include "iso/file_source.h"

namespace olvenk::wim {

Result<Info> ReadFile(const std::string& path) {
  auto src = iso::FileSource::Open(path);
  if (!src) return std::unexpected(src.error());
  return Read(**src);
}

}  // namespace olvenk::wim
