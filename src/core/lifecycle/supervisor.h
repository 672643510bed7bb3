// Supervisor: one status record per network service; supervised services are restarted with a
// doubling delay, external ones (the web listeners) only report their state.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "log/logger.h"
#include "model/system.h"

namespace olvenk::platform {
class Clock;
}

namespace olvenk::core {

class Hub;

using SubsystemInfo = model::SubsystemInfo;

// A supervised service: runs until its stop token is requested; returning earlier is a failure.
using RunFunction = std::function<Status(std::stop_token)>;

// Advice in plain words for a recognised failure of the service key, or "".
std::string hintFor(const Error* err, const std::string& key);

class Supervisor {
 public:
  // Delays of the supervising flow, scaled for tests (1.0 in production).
  struct Timing {
    std::chrono::milliseconds firstDelay{2000};
    std::chrono::milliseconds doubleBelow{60000};  // the delay doubles while below this
    std::chrono::milliseconds longRun{60000};      // a run longer than this resets the delay
    std::chrono::milliseconds restartPause{200};
  };

  Supervisor(std::stop_token appStop, WaitGroup& flows, log::Logger& log, Hub& hub, const platform::Clock& clock)
      : appStop_(appStop), flows_(flows), log_(log), hub_(hub), clock_(clock) {}
  ~Supervisor();

  void SetTiming(Timing t) { timing_ = t; }

  // Starts the service under supervision unless it already runs; a known record keeps its
  // restart count.
  void ensureSubsystem(const std::string& key, const std::string& name, RunFunction run);
  void stopSubsystem(const std::string& key);
  // False for unknown keys and external services; otherwise stop, pause, start again.
  bool RestartSubsystem(const std::string& key);
  // Records the state an external service reports (with the hint for its error text); true when
  // this is the service's first report.
  bool RegisterExternal(const std::string& key, const std::string& name, const std::string& state,
                        const std::string& errorText, int sysErrno = 0);
  // Copies of the registered services in the order http, https, dhcp, proxydhcp, tftp.
  std::vector<SubsystemInfo> Subsystems();
  // Stops every supervised service (the application is stopping).
  void StopAll();

 private:
  struct Subsystem {
    std::mutex mu;
    SubsystemInfo info;
    std::shared_ptr<std::stop_source> cancel;  // set while running under the supervisor
    RunFunction run;
  };
  void set(Subsystem& s, const std::string& state, const std::string& error, const std::string& hint);
  void stop(Subsystem& s);
  void supervise(const std::shared_ptr<Subsystem>& s, std::stop_token stop);

  std::stop_token appStop_;
  WaitGroup& flows_;
  log::Logger& log_;
  Hub& hub_;
  const platform::Clock& clock_;
  Timing timing_;
  std::mutex subMu_;
  std::map<std::string, std::shared_ptr<Subsystem>> subsystems_;
};

}  // namespace olvenk::core
