// The Win32 process runner: a program run inside a job object with its output captured.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace olvenk::platform::win {

struct JobOptions {
  // The program and every process it started are ended when the run lasts longer (zero: no limit).
  std::chrono::milliseconds timeout{0};
  // Bytes of output kept; the rest is read and dropped.
  std::size_t maxOutput = 16 << 20;
  // Called with each line of output as it arrives (lines end at CR or LF; empty ones are skipped).
  std::function<void(std::string_view line)> onLine;
};

struct JobResult {
  std::int64_t exitCode = 0;
  // Standard output and error together, as UTF-8 (FromConsole).
  std::string output;
  // The time limit ended the run (exitCode is then meaningless).
  bool timedOut = false;
};

// The system folder (C:\Windows\System32), where the system's own tools are.
std::wstring SystemFolder();

// The command line that starts exe with args: the program's path and then each argument, each
// written with QuoteWindowsArg so that the program reads them back unchanged.
std::wstring CommandLine(const std::wstring& exe, const std::vector<std::string>& args);

// Starts exe with the command line cmd in a new job (kill on close), its standard input reading
// NUL and its standard output and error going to one pipe. The run ends when the program has
// exited and every holder of the pipe has closed it, or at the time-out, when the whole job is
// ended and reading stops. Closing the job afterwards ends whatever it still holds. Where the job
// cannot take the program (the caller may itself run in a job that forbids another), the program
// alone is ended at the time-out. Fails ("pipe: %s", "start %s: %s") only when the program cannot
// be started; a program that runs and fails is a result with its exit code.
Result<JobResult> RunInJob(const std::wstring& exe, std::wstring cmd, const JobOptions& options);

}  // namespace olvenk::platform::win
