// RunInJob: a program run inside a job object with its output captured.
#pragma once

#include <string>

#include "base/error.h"
#include "winsys/winsys.h"

namespace olvenk::winsys::win {

// Starts exe with the command line cmd in a new job (kill on close), its standard output and
// error going to one pipe. The run ends when the program has exited and every holder of the pipe
// has closed it, or at the time-out, when the whole job is ended and reading stops. Closing the
// job afterwards ends whatever it still holds.
Result<RunResult> RunInJob(const std::wstring& exe, std::wstring cmd, const RunOptions& options);

}  // namespace olvenk::winsys::win
