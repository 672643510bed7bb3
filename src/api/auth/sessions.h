// Sign-in sessions (12 hours, memory only).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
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

}  // namespace olvenk::auth
