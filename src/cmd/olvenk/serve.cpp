// `serve`: bootstrap, open and start the application, wait for a stop, shut down in order.
#include <cstdio>

#include "base/sync.h"
#include "cmd/olvenk/commands.h"
#include "config/bootstrap.h"
#include "core/app.h"
#include "platform/signals.h"
#include "resources/resources.h"

namespace olvenk::cmd {

Status Serve(const Options& o) {
  // Signals are routed to one watcher thread; this must happen before any thread starts.
  Signal stop;
  platform::OnStopSignal([&stop] { stop.Close(); });

  auto boot = config::Load(o.config);
  if (!boot) return std::unexpected(boot.error());
  core::OpenOptions opts;
  for (const auto& f : resources::Folder("files")) opts.carriedFiles.push_back({std::string(f.name), f.data});
  auto app = core::App::Open(*boot, opts);
  if (!app) return std::unexpected(app.error());
  (*app)->Start();
  stop.Wait();
  (*app)->Stop();
  return {};
}

Status Url(const Options& o) {
  auto boot = config::Load(o.config);
  if (!boot) return std::unexpected(boot.error());
  std::printf("http://localhost%s/", config::PortSuffix(boot->HTTPPort).c_str());
  std::fflush(stdout);
  return {};
}

}  // namespace olvenk::cmd
