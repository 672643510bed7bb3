// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace olvenk::platform {

// Fills buf from the kernel's random source; fails only when the source fails.
Status RandomBytes(std::span<std::uint8_t> buf);
// n random bytes as a string.
Result<std::string> RandomString(std::size_t n);

}  // namespace olvenk::platform
