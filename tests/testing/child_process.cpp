// Child processes for tests.
#include "testing/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace olvenk::testing {

// Runs a program in a forked child and ends it by signalling its process group, while two helpers
// find its output and test data. The child leads its own group, so Stop also reaches processes it
// started.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { Stop(SIGKILL); }

// The group may not exist yet just after the fork, so the pid is signalled too. Waiting has no
// time limit, and resetting pid_ makes a second Stop, or the destructor's, return 0.
int ChildProcess::Stop(int sig) {
  if (pid_ <= 0) return 0;
  ::kill(-pid_, sig);
  ::kill(pid_, sig);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// An empty result means a timeout or an empty file.
std::string WaitForFile(const std::string& path, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (std::filesystem::exists(path)) return ReadText(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

std::string TestData(const std::string& rel) {
  const char* root = std::getenv("OLVENK_TESTDATA");
  return std::string(root ? root : "tests/data") + "/" + rel;
}

}  // namespace olvenk::testing
