// The wall clock in the local zone, behind an interface so tests can move time.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "base/time.h"

namespace olvenk::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time with the local zone's offset.
  virtual Time Now() const = 0;
};

// Reads the system clock; the offset is the local zone's at that instant.
class SystemClock final : public Clock {
 public:
  Time Now() const override;
};

// A clock that stands still until moved (tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time t) : t_(t) {}
  Time Now() const override {
    std::lock_guard lk(mu_);
    return t_;
  }
  void Set(Time t) {
    std::lock_guard lk(mu_);
    t_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    t_ = t_.Add(d);
  }

 private:
  mutable std::mutex mu_;
  Time t_;
};

// The process-wide system clock.
const Clock& DefaultClock();
// Now() of the system clock, in the local zone.
Time Now();
// The local zone's offset at the given instant.
std::int32_t LocalOffset(std::int64_t unixSeconds);

// The local zone as the system names it.
struct LocalZone {
  std::string name;                 // tz database name ("Europe/Berlin"); "" when not known
  std::int32_t standardOffset = 0;  // seconds east of UTC outside daylight saving time
};
LocalZone LocalTimeZone();

}  // namespace olvenk::platform
