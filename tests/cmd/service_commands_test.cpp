// The service commands of the olvenk program run as a child process against stand-in systemctl,
// ufw and a stand-in health route: status, health, start/stop/restart/uninstall and install.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "svc/stand_in.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using olvenk::testing::ChildProcess;
using olvenk::testing::ReadText;
using olvenk::testing::ServiceStandIn;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. It is a null-terminated array of "KEY=value"
// strings, which is why runProgram can walk it without a count.
extern char** environ;

namespace {

// The result of one finished run. status is the exit code, or -1 if a signal ended the program, so
// a crash cannot pass for an ordinary failure with status 1.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs program with args; env is laid over this process's environment (OLVENK_CONFIG removed).
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  // Has to live until the return statement below has read both files; the result is built before
  // tmp is destroyed.
  TempDir tmp;
  // An inherited variable that env also names is dropped here rather than overridden later,
  // because a duplicate key would leave it open which value the program sees. With env
  // {"OLVENK_SVC_POLL_MS": "1"}, an inherited "OLVENK_SVC_POLL_MS=50" is skipped and
  // "OLVENK_SVC_POLL_MS=1" is appended.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Cuts at the first '=', so a value may contain more of them: "A=b=c" has the key "A".
    std::string key = kv.substr(0, kv.find('='));
    if (key != "OLVENK_CONFIG" && !env.count(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    // Plain files instead of pipes: the parent first waits for the exit and then reads, and a
    // child with much output would block forever on a full pipe that nobody empties.
    int out = ::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execve takes null-terminated arrays of pointers. These point into the strings of argv and
    // envs, which must not change or go away before the call. If execve fails, _exit ends the
    // child with 127 at once; returning or calling exit would let a second copy of the test
    // process run on or flush the test's buffers again.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  // waitpid also reaps the child, so both output files are complete when they are read below.
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadText(tmp / "out"), ReadText(tmp / "err")};
}

// execve does no PATH search, so OLVENK_BINARY has to be a path. Even with the default empty env,
// OLVENK_CONFIG is removed, which keeps a setting of the developer's machine out of the tests.
Outcome runOlvenk(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return runProgram(OLVENK_BINARY, args, env);
}

// A stand-in health route on a fresh port of addr.
struct HealthServer {
  // Declared before proc on purpose: members are destroyed in reverse order, so the child object
  // goes before the folder holding its port file.
  TempDir dir;
  std::unique_ptr<ChildProcess> proc;
  int port = 0;
  explicit HealthServer(const std::string& mode, const std::string& addr = "127.0.0.1") {
    // The server reports its port through the file. Waiting for that file means the constructor
    // returns with port already known, and no test has to guess a free port for it.
    proc = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", TestData("svc/health_server.py"), "--bind", addr, "--mode", mode, "--port-file", dir / "port"});
    port = std::stoi(WaitForFile(dir / "port"));
  }
};

// A TCP socket bound to a free loopback port, like another program holding it. It does not listen,
// so the install's health probes on it are refused at once instead of waiting for an answer.
struct HeldPort {
  int fd = -1;
  int port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0 and the kernel picks a free port at bind. getsockname
    // then reads back the number it chose, in network byte order.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // The port is held exactly as long as the object lives, so a test keeps it in a local variable
  // for the whole time the port must look busy.
  ~HeldPort() { ::close(fd); }
};

// The number is copied out before p is destroyed and its socket closed. That socket never had a
// connection, so nothing lingers on the port and it can be bound again right away.
int freePort() {
  HeldPort p;
  return p.port;
}

// Whether the program could listen on all interfaces at port right now.
bool canListen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR keeps leftovers of closed connections on the port from counting as busy.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // Both calls are needed: with SO_REUSEADDR a bind can succeed beside another bound socket, and
  // the clash then shows at listen.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Writes the bootstrap file and returns its path. The path is the same for each call with one dir,
// so a later call replaces the earlier file; the tests use this to move to another port. The
// values go into the JSON unescaped, so they must not contain quotes or backslashes. httpsPort 0
// leaves the web port as the one port the tests have to provide.
std::string config(const TempDir& dir, int httpPort, const std::string& listen = "") {
  std::string path = dir / "etc/config.json";
  WriteText(path, "{\"dataDir\":\"" + (dir / "data") + "\",\"contentDir\":\"" + (dir / "content") + "\",\"httpPort\":" +
                      std::to_string(httpPort) + ",\"httpsPort\":0,\"listenAddr\":\"" + listen + "\"}");
  return path;
}

std::map<std::string, std::string> envFor(const ServiceStandIn& s) {
  auto env = s.Env();
  env["OLVENK_SYSTEM_ROOT"] = s.root();
  env["OLVENK_SVC_POLL_MS"] = "1";
  return env;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ServiceCommands, StatusAndHealthWithNothingInstalledOrAnswering) {
  ServiceStandIn s;
  TempDir dir;
  const int port = freePort();
  const std::string cfg = config(dir, port);
  auto env = envFor(s);

  auto st = runOlvenk({"status", "--config", cfg}, env);
  EXPECT_EQ(st.status, 0);
  // Just the start is compared, because the transport error after the address is worded by the
  // HTTP library. The exit status is 0 although nothing answers: status reports, while health
  // below turns the same situation into a failure.
  EXPECT_TRUE(
      st.out.starts_with("olvenk           not installed\nolvenk-watchdog  not installed\n\nServer is not "
                         "responding on port " +
                         std::to_string(port) + ": GET http://127.0.0.1:" + std::to_string(port) + "/api/health: "))
      << st.out;

  auto h = runOlvenk({"health", "--config", cfg}, env);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(h.err.starts_with("unhealthy: GET http://127.0.0.1:" + std::to_string(port) + "/api/health: ")) << h.err;

  // A broken bootstrap file: status still reports the services and exits 0; health names the file.
  WriteText(dir / "bad.json", "{\"httpPort\": 80,");
  st = runOlvenk({"status", "--config", dir / "bad.json"}, env);
  EXPECT_EQ(st.status, 0);
  // The output ends after the service lines: without a readable bootstrap file there is no port to
  // ask, so the server line is left out.
  EXPECT_EQ(st.out, "olvenk           not installed\nolvenk-watchdog  not installed\n");
  h = runOlvenk({"health", "--config", dir / "bad.json"}, env);
  EXPECT_EQ(h.status, 1);
  EXPECT_TRUE(h.err.starts_with("unhealthy: config " + (dir / "bad.json") + " is not valid JSON: ")) << h.err;

  // A service manager that cannot be asked shows its error instead of a state, on one line.
  s.Knob("broken");
  // The bad bootstrap file is used again so that no transport error follows and the whole output
  // can be compared.
  st = runOlvenk({"status", "--config", dir / "bad.json"}, env);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(
      st.out,
      "olvenk           systemctl show --property=LoadState --property=ActiveState olvenk.service: exit status 1: "
      "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
      "olvenk-watchdog  systemctl show --property=LoadState --property=ActiveState olvenk-watchdog.service: exit "
      "status 1: System has not been booted with systemd as init system (PID 1). Can't operate.\n");
}

TEST(ServiceCommands, WithoutSystemdEveryCommandSaysSoPlainly) {
  ServiceStandIn s;
  s.WithoutSystemd();
  s.Knob("broken");  // and systemctl answers as it does there
  TempDir dir;
  const std::string cfg = config(dir, freePort());
  auto env = envFor(s);
  const std::string noSystemd = "systemd is not running on this machine";
  const std::string advice = noSystemd + "; run 'olvenk serve' directly or under your container's supervisor";

  auto st = runOlvenk({"status", "--config", cfg}, env);
  EXPECT_EQ(st.status, 0);
  EXPECT_TRUE(st.out.starts_with("olvenk           unknown (" + noSystemd + ")\nolvenk-watchdog  unknown (" +
                                 noSystemd + ")\n\nServer is not responding"))
      << st.out;

  // These commands give the bare reason. The advice to run 'olvenk serve' is added by doctor and
  // install, checked below.
  for (const char* cmd : {"start", "stop", "restart", "uninstall"}) {
    auto r = runOlvenk({cmd, "--config", cfg}, env);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "Error: " + noSystemd + "\n") << cmd;
  }

  auto doc = runOlvenk({"doctor", "--config", cfg}, env);
  EXPECT_EQ(doc.status, 1);  // the web server does not answer
  // One line stands for both services, since the watchdog's would say the same. It is a warning
  // and does not cause the exit status 1 by itself.
  EXPECT_TRUE(has(doc.out, "[WARN] Service olvenk         " + advice + "\n")) << doc.out;
  EXPECT_FALSE(has(doc.out, "Service olvenk-watchdog")) << doc.out;

  // Without root this part is left out, since installing needs it. With root, the missing file
  // shows that install gives up before it copies the program.
  if (::geteuid() == 0) {
    auto in = runOlvenk({"install", "--config", cfg}, env);
    EXPECT_EQ(in.status, 1);
    EXPECT_TRUE(has(in.err, "Error: " + advice + "\n")) << in.err;
    EXPECT_FALSE(fs::exists(s.root() + "/usr/local/bin/olvenk"));
  }
  // No command ever passed systemctl's own text through.
  for (const auto& out : {st.out, doc.out}) EXPECT_FALSE(has(out, "Host is down")) << out;
}

TEST(ServiceCommands, StatusAndHealthAgainstAServer) {
  ServiceStandIn s;
  TempDir dir;
  s.AddUnit("olvenk.service");
  s.AddUnit("olvenk-watchdog.service");
  s.SetState("olvenk.service", "active");
  // A unit in the state "failed" is shown as "stopped" in the output expected below.
  s.SetState("olvenk-watchdog.service", "failed");
  auto env = envFor(s);

  HealthServer ok("ok");
  auto st = runOlvenk({"status", "--config", config(dir, ok.port)}, env);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "olvenk           running\nolvenk-watchdog  stopped\n\nServer is responding (version 0.2.0)\n");

  // Only reachability, status 200 and a JSON object count, not what the answer says.
  struct Case {
    const char* mode;
    int status;
    std::string err;  // the start of standard error
  } cases[] = {
      {"ok", 0, ""},
      {"okfalse", 0, ""},
      {"503", 1, "unhealthy: health check returned 503 Service Unavailable\n"},
      {"redirect", 1, "unhealthy: health check returned 302 Found\n"},
      {"notjson", 1, "unhealthy: health check answer is not a JSON object: "},
      {"array", 1, "unhealthy: health check answer is not a JSON object: "},
      {"big", 1, "unhealthy: health check answer is larger than 1048576 bytes\n"},
  };
  // Each row gets its own server, and config() rewrites the same bootstrap file with that server's
  // port. An empty err is a prefix of any text, so the healthy rows rest on the status and on
  // standard output.
  for (const auto& c : cases) {
    HealthServer srv(c.mode);
    auto h = runOlvenk({"health", "--config", config(dir, srv.port)}, env);
    EXPECT_EQ(h.status, c.status) << c.mode;
    EXPECT_EQ(h.out, c.status == 0 ? "healthy\n" : "") << c.mode;
    EXPECT_TRUE(h.err.starts_with(c.err)) << c.mode << ": " << h.err;
  }

  // A server that listens on one address only is asked there, not on 127.0.0.1.
  HealthServer other("ok", "127.0.0.2");
  auto h = runOlvenk({"health", "--config", config(dir, other.port, "127.0.0.2")}, env);
  EXPECT_EQ(h.status, 0) << h.err;
}

TEST(ServiceCommands, StartStopRestartAndUninstall) {
  ServiceStandIn s;
  TempDir dir;
  s.AddUnit("olvenk.service");
  s.AddUnit("olvenk-watchdog.service");
  auto env = envFor(s);
  const std::string cfg = config(dir, freePort());
  // The index of the first matching call, or the number of calls if there is none. The restart
  // check below uses the second case: an index equal to Calls().size() proves that the watchdog
  // was not stopped.
  auto position = [&](const std::string& call) {
    auto calls = s.Calls();
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };

  auto r = runOlvenk({"start", "--config", cfg}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
  EXPECT_EQ(s.State("olvenk-watchdog.service"), "active\n");
  EXPECT_LT(position("systemctl start olvenk.service"), position("systemctl start olvenk-watchdog.service"));

  // Without clearing, position would find the "systemctl start olvenk.service" of the previous
  // run, which comes before the stop, and the order check would fail.
  s.ClearCalls();
  r = runOlvenk({"restart", "--config", cfg}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(position("systemctl stop olvenk.service"), position("systemctl start olvenk.service"));
  EXPECT_EQ(position("systemctl stop olvenk-watchdog.service"), static_cast<long>(s.Calls().size()));

  s.ClearCalls();
  r = runOlvenk({"stop", "--config", cfg}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Stopping runs in the reverse order of starting: the watchdog first, then the server it goes
  // with.
  EXPECT_LT(position("systemctl stop olvenk-watchdog.service"), position("systemctl stop olvenk.service"));
  EXPECT_EQ(s.State("olvenk.service"), "inactive\n");

  // Both starts are tried; each failure is one line of the error.
  s.Knob("olvenk.service.start-fails");
  // Two different kinds of failure. For the server, systemctl itself exits with 1 and its text is
  // passed on. For the watchdog, the start is accepted but the unit ends up "failed", which the
  // program can learn only by asking for the state afterwards.
  s.Knob("olvenk-watchdog.service.start-state", "failed");
  r = runOlvenk({"start", "--config", cfg}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: systemctl start olvenk.service: exit status 1: Job for olvenk.service failed because the control "
            "process exited with error code.\nolvenk-watchdog did not start\n");

  r = runOlvenk({"uninstall", "--config", cfg}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OLVENK services removed. Your data and content folders were not touched.\n");
  EXPECT_FALSE(fs::exists(s.units() + "/olvenk.service"));
  EXPECT_FALSE(fs::exists(s.units() + "/olvenk-watchdog.service"));
  EXPECT_TRUE(fs::exists(cfg));

  // Removing what is already gone is an error, not a silent success, and standard output stays
  // empty so that nothing claims a removal.
  r = runOlvenk({"uninstall", "--config", cfg}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: olvenk-watchdog is not installed\n");
}

// A skip in SetUp keeps the test body from running, so without root these tests show as skipped
// instead of failed.
class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
  }
};

TEST_F(InstallCommand, InstallsProgramServicesAndConfig) {
  ServiceStandIn s;
  TempDir dir;
  // Plays two parts: it answers the health probes on the web port, and by holding that port it
  // provokes the conflict warning checked below.
  HealthServer srv("ok");
  auto env = envFor(s);
  const std::string cfg = dir / "etc/olvenk/config.json";  // missing: made with the defaults

  auto r = runOlvenk({"install", "--config", cfg, "--data", dir / "var/data", "--content", dir / "var/content",
                      "--port", std::to_string(srv.port), "--https-port", "0"},
                     env);
  // ASSERT rather than EXPECT, because the checks that follow read files which exist only after a
  // successful install.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exe = s.root() + "/usr/local/bin/olvenk";
  const std::string port = std::to_string(srv.port);
  EXPECT_TRUE(r.out.starts_with("Installing OLVENK 0.2.0\n  Config:  " + cfg + "\n  Data:    " + (dir / "var/data") +
                                "\n  Content: " + (dir / "var/content") + "\n"))
      << r.out;
  // The given port is used without a check, so the stand-in holding it shows as a conflict.
  EXPECT_TRUE(has(r.out, "\nWarning: these ports are already in use on this computer:\n"));
  EXPECT_TRUE(has(r.out, "\n  web port " + port +
                             "/tcp\nOLVENK will keep retrying them and show the problem on its "
                             "System page.\n"))
      << r.out;
  EXPECT_FALSE(has(r.out, "is in use by another program"));
  EXPECT_TRUE(has(r.out, "\n  Program installed at " + exe +
                             "\n  Services registered: OLVENK and OLVENK Watchdog "
                             "(automatic start, restart on failure)\n  Restricted " +
                             (dir / "var/data") + " to its owner (mode 0700)\n"))
      << r.out;
  // A missing firewall tool is just a warning; the status checked above is still 0.
  EXPECT_TRUE(has(r.out, "\n  Warning: could not add the firewall rule: neither ufw nor firewall-cmd is installed"));
  EXPECT_TRUE(
      has(r.out, "\n\nOLVENK is installed and running. It starts automatically with the computer.\nOpen http://"));
  EXPECT_TRUE(r.out.ends_with(":" + port + " in a browser to finish setup.\n")) << r.out;

  // Compared byte for byte, including the indentation and listenAddr, which was not given on the
  // command line and is written with its default.
  EXPECT_EQ(ReadText(cfg), "{\n  \"dataDir\": \"" + (dir / "var/data") + "\",\n  \"contentDir\": \"" +
                               (dir / "var/content") + "\",\n  \"httpPort\": " + port +
                               ",\n  \"httpsPort\": 0,\n  \"listenAddr\": \"\"\n}\n")
      << ReadText(cfg);
  EXPECT_TRUE(fs::is_directory(dir / "var/content/uploads"));
  // Both paths are quoted in the unit file, so a folder name with a space stays one argument for
  // systemd.
  EXPECT_TRUE(has(ReadText(s.units() + "/olvenk.service"),
                  "\nExecStart=\"" + exe + "\" serve --service --config \"" + cfg + "\"\n"));
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
  EXPECT_EQ(s.State("olvenk-watchdog.service"), "active\n");

  // The installed copy is the program.
  auto installed = runProgram(exe, {"version"}, {});
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, runOlvenk({"version"}).out);

  // A relative bootstrap path reaches the services in full.
  ServiceStandIn s2;
  auto env2 = envFor(s2);
  fs::path cwd = fs::current_path();
  // The child inherits the working directory, so the relative path names the same file as cfg. It
  // was written by the first install and supplies the data and content folders here.
  fs::current_path(dir.path());
  r = runOlvenk({"install", "--config", "etc/olvenk/config.json", "--port", port}, env2);
  // Restored before the ASSERT, which returns from the test when it fails; otherwise later tests
  // would run inside a temporary folder.
  fs::current_path(cwd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(ReadText(s2.units() + "/olvenk.service"), "--config \"" + cfg + "\"\n"));
}

TEST_F(InstallCommand, BusyWebPortMovesUnlessGivenOrRunning) {
  ServiceStandIn s;
  TempDir dir;
  HeldPort held;
  auto env = envFor(s);
  const std::string cfg = config(dir, held.port);
  const std::string busy = std::to_string(held.port);

  // Predicts the program's choice by trying the same ports in the same order. If 8080 is taken and
  // 8081 is free, 8081 is expected.
  int expected = 0;
  for (int p : {8080, 8081, 8088, 8880}) {
    if (canListen(p)) {
      expected = p;
      break;
    }
  }
  if (expected == 0) GTEST_SKIP() << "every alternative web port is taken on this machine";
  auto r = runOlvenk({"install", "--config", cfg}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  Port " + busy + " is in use by another program; using port " +
                                std::to_string(expected) + " instead.\nInstalling OLVENK 0.2.0\n"))
      << r.out;
  // The replacement port is free, so no conflict is left to warn about, and the choice is saved in
  // the bootstrap file.
  EXPECT_FALSE(has(r.out, "web port "));
  EXPECT_TRUE(has(ReadText(cfg), "\"httpPort\": " + std::to_string(expected) + ","));

  // A given port is taken as it is.
  WriteText(cfg, "{\"httpPort\": " + busy + ", \"dataDir\": \"" + (dir / "data") + "\", \"contentDir\": \"" +
                     (dir / "content") + "\"}");
  // The first install left the service running, and a running service alone keeps the port from
  // moving. Setting it to inactive makes --port the reason being tested.
  s.SetState("olvenk.service", "inactive");
  r = runOlvenk({"install", "--config", cfg, "--port", busy}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Installing OLVENK 0.2.0\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  web port " + busy + "/tcp\n"));
  EXPECT_TRUE(has(ReadText(cfg), "\"httpPort\": " + busy + ","));

  // Over a running installation nothing moves and no conflict is reported (it holds its own ports).
  ASSERT_EQ(s.State("olvenk.service"), "active\n");
  r = runOlvenk({"install", "--config", cfg}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Installing OLVENK 0.2.0\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Warning: these ports"));
  EXPECT_TRUE(has(ReadText(cfg), "\"httpPort\": " + busy + ","));
}

TEST_F(InstallCommand, BadInputFailsWithoutTouchingAnything) {
  ServiceStandIn s;
  TempDir dir;
  auto env = envFor(s);

  WriteText(dir / "broken.json", "not json");
  auto r = runOlvenk({"install", "--config", dir / "broken.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: config " + (dir / "broken.json") + " is not valid JSON: ")) << r.err;
  EXPECT_EQ(ReadText(dir / "broken.json"), "not json");

  WriteText(dir / "file", "x");
  // A path below a regular file can be neither opened nor created, even by root, whom file
  // permissions would not stop.
  r = runOlvenk({"install", "--config", dir / "file/config.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: open " + (dir / "file/config.json") + ": not a directory\n");

  const std::string cfg = config(dir, freePort());
  const std::string before = ReadText(cfg);
  // One of the values outside 1-65535; it must be refused before the bootstrap file is written,
  // which the comparison with before shows.
  r = runOlvenk({"install", "--config", cfg, "--port", "70000"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: port 70000 is out of range (1-65535)\n");
  EXPECT_EQ(ReadText(cfg), before);

  r = runOlvenk({"install", "--config", cfg, "--data", dir / "file/data"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: create " + (dir / "file/data") + ": ")) << r.err;

  // Checked once at the end, over the calls of the four failed installs together: no service was
  // enabled and the program was not copied.
  auto calls = s.Calls();
  EXPECT_TRUE(
      std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("systemctl enable"); }));
  EXPECT_FALSE(fs::exists(s.root() + "/usr/local/bin/olvenk"));
}
