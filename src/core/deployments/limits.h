// Tunables, with their units and reasons, of the core's deployments area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// The scheduler runs its health checks at most every 5 minutes.
inline constexpr std::chrono::seconds kHealthEvery{300};

}  // namespace olvenk::core
