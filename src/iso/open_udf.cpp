// OpenUDF.
#include "iso/open_udf.h"

#include "iso/file_source.h"

namespace olvenk::iso {

// Moves the only reference to the opened file into the mount, keeping none here.
Result<udf::UDF> OpenUDF(const std::string& path) {
  auto src = FileSource::Open(path);
  if (!src) return std::unexpected(src.error());
  return udf::NewUDF(std::move(*src));
}

}  // namespace olvenk::iso
