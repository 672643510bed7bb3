// The commands of the program; each returns the process exit status.
#pragma once

#include "base/error.h"
#include "cmd/olvenk/options.h"

namespace olvenk::cmd {

// Runs the server until SIGINT/SIGTERM; the error ends the command with status 1.
Status Serve(const Options& o);
Status Url(const Options& o);

}  // namespace olvenk::cmd
