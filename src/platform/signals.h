// Console interrupt and termination: calls a function once when SIGINT or SIGTERM arrives.
#pragma once

#include <functional>

namespace olvenk::platform {

// Blocks SIGINT and SIGTERM in the calling thread (call before starting other threads) and
// starts a watcher that calls onStop on the first of them. Later signals are ignored.
void OnStopSignal(std::function<void()> onStop);

}  // namespace olvenk::platform
