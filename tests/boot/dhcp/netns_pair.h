// NetnsPair: network namespaces for a server under test and its real clients, joined by veth.
// Server 192.0.2.1 and client 192.0.2.2, optionally a second client on a second server
// interface (198.51.100.1 and .2); removed even when the test crashes.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace olvenk::testing {

class NetnsPair {
 public:
  static constexpr const char* kServerIP = "192.0.2.1";
  static constexpr const char* kClientIP = "192.0.2.2";
  static constexpr const char* kServerIP2 = "198.51.100.1";
  static constexpr const char* kClientIP2 = "198.51.100.2";

  // Names carry the tag and the process id, so parallel test binaries never meet.
  explicit NetnsPair(const std::string& tag, bool secondBench = false) {
    const std::string id = std::to_string(::getpid());
    server_ = "olvenk-" + tag + "-srv-" + id;
    client_ = "olvenk-" + tag + "-cli-" + id;
    client2_ = secondBench ? "olvenk-" + tag + "-cl2-" + id : "";
    serverIf_ = "olvs" + id;
    clientIf_ = "olvc" + id;
    client2If_ = "olvd" + id;
    startReaper();
    std::vector<std::vector<std::string>> steps = {{"ip", "netns", "add", server_},
                                                   {"ip", "-n", server_, "link", "set", "lo", "up"}};
    auto bench = [&](const std::string& ns, const std::string& sif, const std::string& cif, const std::string& sip,
                     const std::string& cip) {
      steps.push_back({"ip", "netns", "add", ns});
      steps.push_back({"ip", "-n", server_, "link", "add", sif, "type", "veth", "peer", "name", cif, "netns", ns});
      steps.push_back({"ip", "-n", server_, "addr", "add", sip + "/24", "dev", sif});
      steps.push_back({"ip", "-n", ns, "addr", "add", cip + "/24", "dev", cif});
      steps.push_back({"ip", "-n", server_, "link", "set", sif, "up"});
      steps.push_back({"ip", "-n", ns, "link", "set", cif, "up"});
      steps.push_back({"ip", "-n", ns, "link", "set", "lo", "up"});
    };
    bench(client_, serverIf_, clientIf_, kServerIP, kClientIP);
    if (secondBench) bench(client2_, "olvt" + id, client2If_, kServerIP2, kClientIP2);
    for (const auto& argv : steps) {
      auto r = platform::RunProcess(argv, {.timeout = std::chrono::seconds(10)});
      if (!r || r->exitCode != 0) {
        error_ = "setup failed: " + argv[1] + " " + argv[2] + ": " + (r ? r->err : r.error().Message());
        return;
      }
    }
  }

  ~NetnsPair() {
    for (const auto& ns : {server_, client_, client2_}) {
      if (!ns.empty()) IgnoreError(platform::RunProcess({"ip", "netns", "del", ns}), "best-effort clean-up");
    }
    if (reaperPipe_ >= 0) ::close(reaperPipe_);
    // The reaper finds nothing left to remove; waiting for it keeps it from touching a later
    // pair of the same names.
    if (reaper_ > 0) ::waitpid(reaper_, nullptr, 0);
  }

  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const std::string& error() const { return error_; }
  const std::string& server() const { return server_; }
  const std::string& client() const { return client_; }
  const std::string& serverIf() const { return serverIf_; }
  const std::string& clientIf() const { return clientIf_; }
  const std::string& client2() const { return client2_; }
  const std::string& client2If() const { return client2If_; }

  // Runs argv inside ns (never through a shell).
  static platform::ProcessResult RunIn(const std::string& ns, std::vector<std::string> argv,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    auto r = platform::RunProcess(argv, {.timeout = timeout});
    if (!r) return platform::ProcessResult{.err = r.error().Message()};
    return *r;
  }
  platform::ProcessResult RunInClient(std::vector<std::string> argv,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return RunIn(client_, std::move(argv), timeout);
  }

  // Moves the calling thread into ns; sockets it opens afterwards live there.
  static bool Enter(const std::string& ns) {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

  // A thread inside ns running body(stop); the thread is stopped and joined on destruction.
  template <class F>
  static std::jthread ThreadIn(const std::string& ns, F body) {
    return std::jthread([ns, body = std::move(body)](std::stop_token stop) mutable {
      if (!Enter(ns)) {
        ADD_FAILURE() << "cannot enter " << ns;
        return;
      }
      body(stop);
    });
  }

  // Waits until something listens on UDP port in ns.
  static bool WaitForUDP(const std::string& ns, int port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto r = platform::RunProcess({"ss", "-N", ns, "-Hlun", "sport = :" + std::to_string(port)});
      if (r && r->exitCode == 0 && !r->out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  // A detached shell that removes both namespaces once this process has gone, however it
  // ended: it waits for the end of a pipe that only this process holds open.
  void startReaper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::dup2(fds[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("sh", "sh", "-c", "read _; for ns; do [ -n \"$ns\" ] && ip netns del \"$ns\"; done", "sh",
               server_.c_str(), client_.c_str(), client2_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    reaperPipe_ = fds[1];
    reaper_ = pid;
  }

  std::string server_, client_, client2_, serverIf_, clientIf_, client2If_, error_;
  int reaperPipe_ = -1;
  pid_t reaper_ = -1;
};

}  // namespace olvenk::testing
