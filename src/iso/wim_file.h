// wim::ReadFile: the editions of a WIM or ESD file given by its path.
#pragma once

#include <string>

#include "base/error.h"
#include "wim/info.h"

namespace olvenk::wim {

// Opens path read-only, reads it with Read and closes it. Fails with "open <path>:
// <reason>" (errno kept) or the errors of Read.
Result<Info> ReadFile(const std::string& path);

}  // namespace olvenk::wim
