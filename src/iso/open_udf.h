// OpenUDF: mounts the UDF file system of an image file.
#pragma once

#include <string>

#include "base/error.h"
#include "iso/udf/udf.h"

namespace olvenk::iso {

// Opens path read-only and mounts it; the UDF owns the file (Close, or the last reader
// handed out, closes it). Fails with "open <path>: <reason>" or a mount error of the UDF
// reader; on failure nothing stays open.
Result<udf::UDF> OpenUDF(const std::string& path);

}  // namespace olvenk::iso
