// Tags of the errors core operations return, so that every caller (the routes, the command line,
// a job) can tell a refusal from a failure.
#pragma once

#include "base/error.h"

namespace olvenk::core {

// Input that is refused as it stands (a missing name, an unknown time zone, a broken reference).
extern const ErrorTag kRefused;
// A record something else still needs (machines imaging with it, builds or applications using it).
extern const ErrorTag kInUse;

}  // namespace olvenk::core
