// The HttpTransport of the native build, over libcurl.
#pragma once

#include <memory>

#include "winsys/http.h"

namespace olvenk::agentlib {

// A transport with the same time-outs as the Windows one; each Do uses its own easy handle.
std::unique_ptr<winsys::HttpTransport> NewCurlTransport();

}  // namespace olvenk::agentlib
