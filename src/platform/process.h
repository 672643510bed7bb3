// Running other programs: an argument vector (never a shell), captured output, a time limit,
// and cancellation.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace olvenk::platform {

struct ProcessOptions {
  std::string dir;                                   // working folder; empty: inherit
  std::map<std::string, std::string> env;            // added to (or replacing in) the environment
  std::optional<std::chrono::milliseconds> timeout;  // killed (SIGKILL) when exceeded
  std::stop_token stop;                              // killed when stop is requested
  std::string stdinData;                             // written to standard input, then closed
  std::size_t maxOutput = 16 << 20;                  // bytes kept of each stream; the rest is read and dropped
};

struct ProcessResult {
  int exitCode = -1;      // the program's status; -1 when it was killed by a signal
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // ended because of the time limit
  bool stopped = false;   // ended because of the stop token
  std::string out, err;
};

// Runs argv[0] (looked up in PATH when it has no slash). Fails only when the program cannot
// be started ("exec <name>: <reason>", with errno, e.g. ENOENT for a missing program); a
// program that runs and fails is a result with its exit code.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The full path of a program found in PATH, or nullopt.
std::optional<std::string> LookPath(const std::string& name);

}  // namespace olvenk::platform
