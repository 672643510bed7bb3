// A child process for tests (a peer server), killed when the object goes away.
#pragma once

#include <string>
#include <vector>

namespace olvenk::testing {

class ChildProcess {
 public:
  // Starts argv with standard output and error sent to /dev/null (or to logPath when given).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logPath = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  int pid() const { return pid_; }
  // Sends a signal and waits for the exit; returns the wait status.
  int Stop(int sig = 15);

 private:
  int pid_ = -1;
};

// Waits until path exists (up to timeoutMs) and returns its text.
std::string WaitForFile(const std::string& path, int timeoutMs = 10000);
// The tests' data folder (OLVENK_TESTDATA) joined with rel.
std::string TestData(const std::string& rel);

}  // namespace olvenk::testing
