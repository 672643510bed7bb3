// Sign-in sessions (12 hours, memory only) and the per-address sign-in throttle.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.h"

namespace olvenk::auth {

inline constexpr std::chrono::hours kSessionLife{12};

class Sessions {
 public:
  // A new session token, valid until now + 12 hours.
  std::string Create(const Time& now);
  // True for a live token; an expired one is removed when presented.
  bool Valid(const std::string& token, const Time& now);
  void Remove(const std::string& token);
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, Time> expiry_;
};

class Throttle {
 public:
  // When the address is locked out: the time left.
  std::optional<std::chrono::nanoseconds> Locked(const std::string& ip, const Time& now);
  // A failure from the address: from the fifth in a row on, lock for (count - 4) minutes.
  void Failed(const std::string& ip, const Time& now);
  void Succeeded(const std::string& ip);

 private:
  struct Attempts {
    std::mutex mu;
    int count = 0;
    Time until;
  };
  std::shared_ptr<Attempts> get(const std::string& ip);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Attempts>> attempts_;
};

// "59s", "4m0s": the time left rounded to whole seconds.
std::string RoundedWait(std::chrono::nanoseconds left);

}  // namespace olvenk::auth
