// Tunables of the application core, with their units and reasons.
#pragma once

#include <chrono>
#include <cstdint>

namespace olvenk::core {

// The server log is started afresh at open when it has grown past 20 MiB.
inline constexpr std::uint64_t kLogRotateAtOpen = 20ull << 20;
// Stop waits this long for workers, scheduler and supervising flows before saving anyway.
inline constexpr std::chrono::milliseconds kStopWait{10000};

}  // namespace olvenk::core
