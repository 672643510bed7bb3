// Tunables of cabinet unpacking through external tools.
#pragma once

#include <chrono>

namespace olvenk::unpack {

// Time one external tool may take (2 minutes): catalogs unpack in well under a second, and a
// hung tool must not hold a catalog refresh job for ever.
inline constexpr std::chrono::seconds kToolTimeout{120};
// Attempts at a fresh temporary folder name before giving up (names are 64 random bits).
inline constexpr int kTempAttempts = 8;

}  // namespace olvenk::unpack
