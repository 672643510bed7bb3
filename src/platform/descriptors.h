// The process's open-file limit: how many descriptors it may hold, and raising it at start.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace olvenk::platform {

// The soft limit on open descriptors (the number the next open fails at); 0 when unlimited or
// unknown.
std::uint64_t OpenFileLimit();
// Raises the soft limit to the hard limit, so a busy server is not stopped by a small default
// (1,024 on most systems); returns the soft limit in force afterwards. Fails with
// "raise the open-file limit: <reason>" keeping errno; the limit then stays as it was.
Result<std::uint64_t> RaiseOpenFileLimit();

}  // namespace olvenk::platform
