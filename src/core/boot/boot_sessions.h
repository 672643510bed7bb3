// Boot sessions: short-lived tokens that tie one Windows PE boot to its agent configuration.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.h"

namespace olvenk::core {

inline constexpr std::chrono::hours kBootSessionLife{4};

struct BootSession {
  std::string MAC;
  Time Expires;
};

class BootSessions {
 public:
  // A new token for the MAC, valid 4 hours; expired sessions are dropped on the way.
  std::string Create(const std::string& mac, const Time& now);
  // The live session of a token (looked up by its digest).
  std::optional<BootSession> Find(const std::string& token, const Time& now);

 private:
  std::mutex mu_;
  std::map<std::string, BootSession> byDigest_;
};

}  // namespace olvenk::core
