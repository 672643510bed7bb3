// Run on Linux: the same in a console and under systemd, which stops services with SIGTERM.
#include "svc/run.h"

#include <memory>

#include "platform/signals.h"

namespace olvenk::svc {

// By value as the Windows backend, which keeps the function for its service thread.
Status Run(const std::string&, std::function<Status(Signal& stop)> fn) {  // NOLINT(performance-unnecessary-value-param)
  // The watcher thread outlives this call, so it keeps the signal alive with it.
  auto stop = std::make_shared<Signal>();
  platform::OnStopSignal([stop] { stop->Close(); });
  return fn(*stop);
}

}  // namespace olvenk::svc
