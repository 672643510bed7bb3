// The olvenk program as a child of the maintenance-command tests: run once with its output
// captured, or kept in the background (a server, a watchdog); and a small installation for it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "svc/stand_in.h"
#include "testing/http_client.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace olvenk::testing {

// The program running in the background, killed when the object goes away.
class OlvenkProcess {
 public:
  // Starts OLVENK_BINARY with args; env is laid over this process's environment (OLVENK_CONFIG
  // removed). Standard output goes to outPath, standard error to errPath (or outPath too).
  OlvenkProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& outPath, const std::string& errPath = "") {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      std::string key = kv.substr(0, kv.find('='));
      if (key != "OLVENK_CONFIG" && !env.count(key)) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> argv = {OLVENK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (errPath.empty()) {
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~OlvenkProcess() { Stop(SIGKILL); }
  OlvenkProcess(const OlvenkProcess&) = delete;
  OlvenkProcess& operator=(const OlvenkProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal without waiting (SIGSTOP and SIGCONT pause and resume it).
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Sends sig (none for 0) and waits for the exit; the exit status, or -1 after a signal.
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    if (sig != 0) ::kill(pid_, sig);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end with args and env as above.
inline ProgramRun RunOlvenk(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  TempDir tmp;
  OlvenkProcess p(args, env, tmp / "out", tmp / "err");
  int status = p.Stop(0);
  return {status, ReadText(tmp / "out"), ReadText(tmp / "err")};
}

// Polls until done() holds or timeout passes; the last answer of done().
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The environment that points the program at the stand-in service tools, polling every millisecond.
inline std::map<std::string, std::string> StandInEnv(const ServiceStandIn& s) {
  auto env = s.Env();
  env["OLVENK_SYSTEM_ROOT"] = s.root();
  env["OLVENK_SVC_POLL_MS"] = "1";
  return env;
}

// The stand-in's calls that change a service (status queries left out: the server asks too).
inline std::vector<std::string> ServiceChanges(const ServiceStandIn& s) {
  auto calls = s.Calls();
  std::erase_if(calls, [](const std::string& c) { return c.starts_with("systemctl show"); });
  return calls;
}

// A temporary installation on a free loopback port: bootstrap file, and settings that keep the
// network boot services and the internet off (settingsExtra adds keys to them, after a comma).
struct Installation {
  TempDir dir;
  int port = FreePort();
  std::string config = dir / "etc/config.json";

  explicit Installation(const std::string& settingsExtra = "") {
    UsePort(port);
    WriteSettings(settingsExtra);
  }
  // Points the bootstrap file at another web port (a stand-in server's).
  void UsePort(int p) {
    port = p;
    WriteText(config, "{\"dataDir\":\"" + (dir / "data") + "\",\"contentDir\":\"" + (dir / "content") +
                          "\",\"httpPort\":" + std::to_string(port) + ",\"httpsPort\":0,\"listenAddr\":\"\"}");
  }
  void WriteSettings(const std::string& extra) const {
    WriteText(data("db/settings.json"),
              "{\"bootMode\":\"off\",\"tftp\":false,\"internet\":false" + (extra.empty() ? "" : "," + extra) + "}");
  }
  std::string data(const std::string& rel) const { return dir / ("data/" + rel); }
  std::string content(const std::string& rel) const { return dir / ("content/" + rel); }
  std::string healthURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/health"; }
  bool Healthy() const { return Get(healthURL()).status == 200; }
};

}  // namespace olvenk::testing
