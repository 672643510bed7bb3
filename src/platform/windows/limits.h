// Tunables of the Windows backend: how a program run in a job is watched and ended.
#pragma once

#include <chrono>

namespace olvenk::platform::win::limits {

// How often a running program's output and exit are looked at while it is quiet.
inline constexpr std::chrono::milliseconds kRunPoll{20};
// How long an ended job's program is waited for before its output and exit code are read: ending
// a job does not wait for its processes to go.
inline constexpr std::chrono::milliseconds kEndWait{5000};

}  // namespace olvenk::platform::win::limits
