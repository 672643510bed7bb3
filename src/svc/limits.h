// Tunables of service control: polling, settling and tool time limits.
#pragma once

#include <chrono>

namespace olvenk::svc::limits {

using namespace std::chrono_literals;

// Status is polled this often while waiting for a service to start or stop.
inline constexpr auto kPollInterval = 500ms;
// 20 polls: a service gets 10 s to report running.
inline constexpr int kStartPolls = 20;
// 60 polls: a service gets 30 s to stop (its own shutdown waits up to 10 s for workers).
inline constexpr int kStopPolls = 60;
// Pause after stopping the services before their program file is replaced, so the old
// processes have let go of it.
inline constexpr auto kSettleAfterStop = 1s;
// A service tool (systemctl, sc.exe, ufw, ...) that has not finished after this long is killed;
// systemctl stop itself waits up to the unit's 30 s stop time-out.
inline constexpr auto kToolTimeout = 120s;
// Bytes of a tool's output kept for its error message.
inline constexpr std::size_t kToolOutput = 64 << 10;

}  // namespace olvenk::svc::limits
