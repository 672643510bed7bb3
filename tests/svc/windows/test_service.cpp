// A Windows program for the wine test of service control. Run by the service manager as
// `<exe> serve|watchdog --service --config <file>` it is a service that notes "started" and
// "stopped" in <file>.<command>.log (and fails on stop when <file>.fail exists); run as
// `<exe> control <folder>` it installs itself as both services into that folder, then starts,
// queries, stops, restarts and removes them, printing one line per check and exiting 1 when a
// check failed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "svc/detail/run_tool.h"
#include "svc/host.h"
#include "svc/manager.h"
#include "svc/run.h"

using namespace olvenk;
namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
  std::ifstream f(svc::detail::PathFromUTF8(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void appendText(const std::string& path, const std::string& text) {
  std::ofstream f(svc::detail::PathFromUTF8(path), std::ios::binary | std::ios::app);
  f << text;
}

int serve(const std::string& command, const std::string& config) {
  const std::string name = command == "serve" ? svc::kServer.name : svc::kWatchdog.name;
  const std::string log = config + "." + command + ".log";
  auto st = svc::Run(name, [&](Signal& stop) -> Status {
    appendText(log, "started\n");
    stop.Wait();
    appendText(log, "stopped\n");
    if (fs::exists(svc::detail::PathFromUTF8(config + ".fail"))) return Fail("asked to fail");
    return {};
  });
  if (!st) {
    std::fprintf(stderr, "Error: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}

int failures = 0;

// Prints the check; the detail only when it failed.
void check(bool ok, const std::string& what, const std::string& detail = "") {
  std::printf("%s: %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(), ok || detail.empty() ? "" : ": ",
              ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

void check(const Status& st, const std::string& what) { check(bool(st), what, st ? "" : st.error().Message()); }

std::string stateOf(svc::Manager& m, const std::string& name) {
  auto st = m.Status(name);
  return st ? *st : "error: " + st.error().Message();
}

int control(const std::string& folder) {
  if (!svc::isAdmin()) {
    std::printf("not elevated\n");
    return 77;
  }
  auto m = svc::NewManager();
  svc::InstallOptions o;
  o.executable = folder + "\\bin\\olvenk.exe";
  o.configPath = folder + "\\config.json";
  o.dataDir = folder + "\\data";
  o.contentDir = folder + "\\content";
  o.httpPort = 8080;
  o.httpsPort = 0;
  std::vector<std::string> printed;
  o.print = [&](const std::string& line) {
    std::printf("  %s\n", line.c_str());
    printed.push_back(line);
  };
  const std::string serverLog = o.configPath + ".serve.log";
  const std::string watchdogLog = o.configPath + ".watchdog.log";

  check(!m->Status("olvenk"), "olvenk is not installed at first");
  auto st = m->Install(o);
  check(st, "install");
  check(fs::exists(svc::detail::PathFromUTF8(o.executable)), "program copied to " + o.executable);
  check(!printed.empty() && printed[0] == "Program installed at " + o.executable, "first line names the program");
  check(stateOf(*m, "olvenk") == "running", "olvenk running after install", stateOf(*m, "olvenk"));
  check(stateOf(*m, "olvenk-watchdog") == "running", "olvenk-watchdog running after install",
        stateOf(*m, "olvenk-watchdog"));
  check(readText(serverLog) == "started\n", "the server's service function runs", readText(serverLog));

  // Stop through the control handler: the service function sees the stop signal and returns.
  st = m->Stop("olvenk-watchdog");
  check(st, "stop olvenk-watchdog");
  st = m->Stop("olvenk");
  check(st, "stop olvenk");
  check(stateOf(*m, "olvenk") == "stopped", "olvenk stopped", stateOf(*m, "olvenk"));
  check(readText(serverLog) == "started\nstopped\n", "the server ended cleanly", readText(serverLog));
  check(readText(watchdogLog) == "started\nstopped\n", "the watchdog ended cleanly", readText(watchdogLog));

  // Start is a no-op on a running service; Restart goes through stop and start.
  check(m->Start("olvenk"), "start olvenk");
  check(m->Start("olvenk"), "start olvenk again");
  check(m->Restart("olvenk"), "restart olvenk");
  check(readText(serverLog) == "started\nstopped\nstarted\nstopped\nstarted\n", "restart stopped and started it",
        readText(serverLog));

  // A service function that fails makes the service stop with the service-specific error.
  appendText(o.configPath + ".fail", "");
  check(m->Stop("olvenk"), "stop the failing olvenk");
  auto q = svc::detail::RunTool({"sc.exe", "query", "olvenk"});
  check(q && q->find("1066") != std::string::npos, "exit code 1066 after a failure", q ? *q : q.error().Message());

  check(m->Uninstall("olvenk-watchdog"), "uninstall olvenk-watchdog");
  check(m->Uninstall("olvenk"), "uninstall olvenk");
  auto gone = m->Status("olvenk");
  check(!gone && gone.error().Is(svc::ErrNotInstalled), "olvenk is gone");
  return failures ? 1 : 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(svc::detail::UTF8FromPath(fs::path(wargv[i])));
  LocalFree(wargv);
  if (args.size() >= 2 && args[0] == "control") return control(args[1]);
  if (!args.empty() && (args[0] == "serve" || args[0] == "watchdog")) {
    std::string config;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "--config") config = args[i + 1];
    }
    return serve(args[0], config);
  }
  std::fprintf(stderr, "usage: test_service control <folder> | serve|watchdog [--service] --config <file>\n");
  return 2;
}
