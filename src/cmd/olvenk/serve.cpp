// `serve`: bootstrap, open and start the application and its web server, watch that the web server
// answers, and shut both down in order.
#include <cstdio>

#include "api/routes/server.h"
#include "base/sync.h"
#include "base/version.h"
#include "cmd/olvenk/commands.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/service_commands.h"
#include "config/bootstrap.h"
#include "core/app.h"
#include "platform/descriptors.h"
#include "platform/file_info.h"
#include "resources/resources.h"
#include "svc/run.h"

namespace olvenk::cmd {
namespace {

constexpr auto kSelfCheckDelay = std::chrono::seconds(60);
constexpr auto kSelfCheckEvery = std::chrono::seconds(30);
constexpr int kSelfCheckFailures = 4;

// Probes "/api/health" every 30 s after a first minute; four failures in a row close failed.
void selfCheck(std::stop_token stop, core::App& app, const config::Bootstrap& boot, Signal& failed) {
  // The first probe comes a minute after start (cut short only by the stop).
  if (!SleepFor(stop, kSelfCheckDelay)) return;
  int failures = 0;
  while (!stop.stop_requested()) {
    auto probe = localHealth(boot);
    if (probe) {
      failures = 0;
    } else {
      ++failures;
      app.Log.Warn("self-check failed ({}): {}", failures, probe.error().Message());
      if (failures >= kSelfCheckFailures) {
        failed.Close();
        return;
      }
    }
    if (!SleepFor(stop, kSelfCheckEvery)) return;
  }
}

std::int64_t programTime() {
  auto info = platform::Stat("/proc/self/exe");
  return info ? info->modSeconds : 0;
}

// The application's view of the service manager.
core::ServiceControl serviceControl() {
  auto mgr = std::shared_ptr<svc::Manager>(ServiceManager());
  core::ServiceControl c;
  c.status = [mgr](const std::string& name) { return mgr->Status(name); };
  c.start = [mgr](const std::string& name) { return mgr->Start(name); };
  return c;
}

}  // namespace

Status Serve(const Options& o) {
  return svc::Run("olvenk", [&](Signal& stop) -> Status {
    auto boot = config::Load(o.config);
    if (!boot) return std::unexpected(boot.error());
    core::OpenOptions opts;
    for (const auto& f : resources::Folder("files")) opts.carriedFiles.push_back({std::string(f.name), f.data});
    for (const auto& f : resources::Folder("bin")) opts.agentFiles.push_back({std::string(f.name), f.data});
    opts.agentsModified = programTime();
    opts.services = serviceControl();
    auto outbound = core::OutboundFrom(boot->Out);
    if (!outbound) return std::unexpected(outbound.error());
    opts.outbound = std::move(*outbound);
    auto opened = core::App::Open(*boot, opts);
    if (!opened) return std::unexpected(opened.error());
    core::App& app = **opened;
    // Every connection and transfer takes a descriptor: allow as many as the system lets us.
    if (auto raised = platform::RaiseOpenFileLimit(); !raised) app.Log.Warn("{}", raised.error());
    app.Start();

    api::ServerOptions so;
    for (const auto& f : resources::Folder("dist")) {
      so.dashboard.emplace_back(std::string(f.name),
                                std::string_view(reinterpret_cast<const char*>(f.data.data()), f.data.size()));
    }
    api::Server web(app, so);
    std::stop_source webStop;
    std::stop_callback link(app.Context(), [&] { webStop.request_stop(); });
    web.Start(webStop.get_token());
    std::printf("OLVENK %s is running. Open http://localhost%s in a browser.\n", kVersion,
                config::PortSuffix(boot->HTTPPort).c_str());
    std::fflush(stdout);

    Signal failed;
    std::jthread checker([&](std::stop_token st) { selfCheck(st, app, *boot, failed); });
    // Whichever comes first: a stop, or the self-check giving up.
    std::jthread stopWatch([&](std::stop_token st) {
      while (!st.stop_requested() && !stop.WaitFor(std::chrono::milliseconds(200))) {
      }
      failed.Close();
    });
    failed.Wait();
    bool selfFailed = !stop.Closed();
    stopWatch.request_stop();
    checker.request_stop();
    webStop.request_stop();
    web.Shutdown();
    // Records that could not be written make the exit a failure, whatever ended the run.
    auto stopped = app.Stop();
    if (selfFailed) return Fail("the web server stopped responding; exiting so the service manager restarts OLVENK");
    return stopped;
  });
}

Status Url(const Options& o) {
  auto boot = config::Load(o.config);
  if (!boot) return std::unexpected(boot.error());
  std::printf("http://localhost%s/", config::PortSuffix(boot->HTTPPort).c_str());
  std::fflush(stdout);
  return {};
}

}  // namespace olvenk::cmd
