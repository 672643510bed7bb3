// SHA-256 as the content store names blobs (lower-case hex): of bytes, and of a file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::content {

std::string SHA256Hex(std::string_view data);
// The file read in blocks; fails with the read error ("read %s: %v").
Result<std::string> FileSHA256(const std::string& path);

}  // namespace olvenk::content
