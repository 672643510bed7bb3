// Context: the cancellation and deadline every feed call honours.
#pragma once

#include <chrono>
#include <stop_token>

namespace olvenk::feed {

struct Context {
  using Clock = std::chrono::steady_clock;

  std::stop_token stop;                                   // a stop request ends the call (and its transfer) at once
  Clock::time_point deadline = Clock::time_point::max();  // the call fails once this has passed

  static Context WithTimeout(std::chrono::milliseconds d, std::stop_token stop = {}) {
    return Context{stop, Clock::now() + d};
  }
  bool Canceled() const { return stop.stop_requested(); }
  bool Expired() const { return Clock::now() >= deadline; }
};

}  // namespace olvenk::feed
