// Tunables, with their units and reasons, of the core's lifecycle area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// The server log is started afresh at open when it has grown past 20 MiB.
inline constexpr std::uint64_t kLogRotateAtOpen = 20ull << 20;

// Stop waits this long for workers, scheduler and supervising flows before saving anyway.
inline constexpr std::chrono::milliseconds kStopWait{10000};

// A notification post gives up after 15 s in all; it runs in its own thread and is not retried.
inline constexpr std::chrono::milliseconds kNotifyTimeout{15000};

}  // namespace olvenk::core
