// Run: the body of a service, under the host's service manager or in a console.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/sync.h"

namespace olvenk::svc {

// Runs fn(stop) and returns its result; stop is closed once, when the service must end.
// Linux: SIGINT or SIGTERM closes stop, in a console and under systemd (which stops a service
// with SIGTERM) alike; call before any other thread starts, since the signals are routed to one
// watcher. Windows: with the exact argument "--service" the program connects to the Service
// Control Manager as service `name` ("could not connect to the Service Control Manager: %v" when
// it was not started by it), reports start pending, running and stopped (exit code 1066 when fn
// failed) and closes stop on a stop or shutdown control; without it Ctrl+C, Ctrl+Break and the
// closing of the console close stop.
Status Run(const std::string& name, std::function<Status(Signal& stop)> fn);

}  // namespace olvenk::svc
