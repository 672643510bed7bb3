// The local health probe: GET /api/health of this machine's server, as `status`, `health`, the
// server's self-check, the watchdog and the doctor use it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cmd/olvenk/options.h"
#include "config/bootstrap.h"

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kHealthStatus = "health check returned {}";  // the status line, "503 Service Unavailable"
inline constexpr const char* kHealthTooLarge = "health check answer is larger than {} bytes";
inline constexpr const char* kHealthNotJSON = "health check answer is not a JSON object: {}";
inline constexpr const char* kHealthy = "healthy\n";
inline constexpr const char* kUnhealthy = "unhealthy: {}\n";
}  // namespace msg

// What the health answer says; only reachability, status 200 and a JSON object decide success.
struct HealthAnswer {
  std::string version;                                          // "version" as text ("unknown" when absent)
  std::vector<std::pair<std::string, std::string>> subsystems;  // "subsystems": key and state
};

// The address the probe asks: the loopback address 127.0.0.1 on HTTPPort, unless the server
// listens on one address only (ListenAddr), which is then asked instead, so a server bound to
// another address is not taken for dead.
std::string HealthUrl(const config::Bootstrap& b);

// One GET of healthURL with a 10-second time-out, no proxy and no redirects. Fails with the
// transport error ("GET <url>: <reason>"), "health check returned %s" for a status other than
// 200, or when the answer is over 1 MiB or not a JSON object.
Result<HealthAnswer> localHealth(const config::Bootstrap& b);
// The same with another time-out (the watchdog's, which its tests shorten).
Result<HealthAnswer> localHealth(const config::Bootstrap& b, std::chrono::milliseconds timeout);

// `health`: "healthy" on standard output and 0, or "unhealthy: <error>" on standard error and 1
// when the bootstrap file or the probe fails.
int Health(const Options& o);

}  // namespace olvenk::cmd
