// Tunables, with their units and reasons, of the core's clients area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// Builds walked up from a new parent when looking for an inheritance loop: the parent and 19
// ancestors. Deeper chains are not resolved anyway, so a loop beyond them cannot matter.
inline constexpr int kParentWalk = 20;

}  // namespace olvenk::core
