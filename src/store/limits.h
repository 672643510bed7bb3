// Tunables of the record store, with their units and reasons.
#pragma once

#include <chrono>

namespace olvenk::store {

// The flusher writes the changed collections on a fixed 400 ms beat from its start (not 400 ms
// after the last write), so an acknowledged change is on disk about 400 ms later at the most.
inline constexpr std::chrono::milliseconds kFlushEvery{400};

}  // namespace olvenk::store
