// Console interrupt and termination: calls a function once when SIGINT or SIGTERM arrives; and
// writes to a peer that went away failing instead of ending the process.
#pragma once

#include <functional>

namespace olvenk::platform {

// Blocks SIGINT and SIGTERM in the calling thread (call before starting other threads) and
// starts a watcher that calls onStop on the first of them. Later signals are ignored.
void OnStopSignal(std::function<void()> onStop);

// Makes a write to a closed socket or pipe fail with EPIPE instead of raising SIGPIPE (which ends
// the process) for the whole process; idempotent and safe from any thread. Called before writes
// that cannot pass MSG_NOSIGNAL (sendfile, pipes to child processes).
void IgnoreBrokenPipe();

}  // namespace olvenk::platform
