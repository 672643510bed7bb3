// The real Windows backends of System and HttpTransport (only in the Windows build).
#pragma once

#include <memory>

#include "winsys/http.h"
#include "winsys/winsys.h"

namespace olvenk::winsys {

// The running Windows: CreateProcessW, the registry, firmware tables, the console.
std::unique_ptr<System> NewWindowsSystem();
// WinHTTP with the agents' time-outs.
std::unique_ptr<HttpTransport> NewWinHttp();

}  // namespace olvenk::winsys
