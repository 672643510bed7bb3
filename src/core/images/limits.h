// Tunables, with their units and reasons, of the core's images area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// An uploaded ISO may hold at most 32 GiB; a larger one is refused, never stored cut short.
inline constexpr std::uint64_t kISOUploadLimit = 32ull << 30;

}  // namespace olvenk::core
