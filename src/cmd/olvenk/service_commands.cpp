// `status`, `start`, `stop`, `restart` and `uninstall`, and the service manager they drive.
#include "cmd/olvenk/service_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "base/strings.h"
#include "cmd/olvenk/local_health.h"
#include "svc/port_probe.h"
#include "svc/services.h"

namespace olvenk::cmd {
namespace {

// Each service command builds its own manager through ServiceManager and, restart aside, walks the
// shared svc::kServices table: forwards to report or start, backwards to stop or uninstall. Start
// and stop collect the errors of every service and merge them in joined, while uninstall keeps the
// first. The port functions at the end touch no service and rest on svc::ProbePort.
void print(const std::string& s) { std::fputs(s.c_str(), stdout); }

Status joined(const std::vector<Error>& errors) {
  if (errors.empty()) return {};
  std::vector<std::string> lines;
  // Both services fail alike when the service manager itself is missing: say it once.
  for (const auto& e : errors) {
    // Whole message texts are compared, so errors that differ only in a service name both stay, in
    // the order they occurred.
    if (std::find(lines.begin(), lines.end(), e.Message()) == lines.end()) lines.push_back(e.Message());
  }
  return Fail(Join(lines, "\n"));
}

}  // namespace

std::chrono::milliseconds ServicePollInterval() {
  if (const char* ms = std::getenv("OLVENK_SVC_POLL_MS"); ms && *ms) {
    int n = 0;
    auto [p, ec] = std::from_chars(ms, ms + std::char_traits<char>::length(ms), n);
    // The number must fill the whole string: "250" gives 250 ms, while "250x", "0", "-5" or an
    // overflowing value falls through to the default.
    if (ec == std::errc() && *p == '\0' && n > 0) return std::chrono::milliseconds(n);
  }
  return svc::limits::kPollInterval;
}

std::unique_ptr<svc::Manager> ServiceManager() {
  svc::ManagerOptions o;
  if (const char* root = std::getenv("OLVENK_SYSTEM_ROOT"); root && *root) o.root = root;
  // Unset, this leaves the options' own interval and settle times alone; set, it gives both the
  // same value.
  if (std::getenv("OLVENK_SVC_POLL_MS")) o.polling.interval = o.polling.settle = ServicePollInterval();
  return svc::NewManager(o);
}

int ServiceStatus(const Options& o) {
  auto m = ServiceManager();
  for (const auto& s : svc::kServices) {
    auto st = m->Status(s.name);
    if (!st && st.error().Is(svc::ErrNotInstalled)) {
      print(fmt::format(fmt::runtime(msg::kNotInstalled), s.name));
    } else if (!st && st.error().Is(svc::ErrNoServiceManager)) {
      print(fmt::format(fmt::runtime(msg::kStatusLine), s.name,
                        fmt::format(fmt::runtime(msg::kStateUnknownBecause), st.error().Message())));
    } else {
      print(fmt::format(fmt::runtime(msg::kStatusLine), s.name, st ? *st : st.error().Message()));
    }
  }
  auto boot = config::Load(o.config);
  // The service states are already printed, so an unreadable config file only drops the health
  // line.
  if (!boot) return 0;
  auto h = localHealth(*boot);
  if (!h) {
    print(fmt::format(fmt::runtime(msg::kNotResponding), boot->HTTPPort, h.error().Message()));
  } else {
    print(fmt::format(fmt::runtime(msg::kResponding), h->version));
  }
  return 0;
}

Status StartServices(const Options&) {
  auto m = ServiceManager();
  std::vector<Error> errors;
  for (const auto& s : svc::kServices) {
    if (auto st = m->Start(s.name); !st) errors.push_back(st.error());
  }
  return joined(errors);
}

Status StopServices(const Options&) {
  auto m = ServiceManager();
  std::vector<Error> errors;
  // Reverse order takes the watchdog down first; left running, it could find the server stopped
  // and start it again.
  for (auto it = svc::kServices.rbegin(); it != svc::kServices.rend(); ++it) {
    if (auto st = m->Stop(it->name); !st) errors.push_back(st.error());
  }
  return joined(errors);
}

Status RestartServer(const Options&) { return ServiceManager()->Restart(svc::kServer.name); }

Status UninstallServices(const Options&) {
  auto m = ServiceManager();
  Status first;
  for (auto it = svc::kServices.rbegin(); it != svc::kServices.rend(); ++it) {
    // Uninstall is called before first is tested, so a failure doesn't keep the next service from
    // being removed.
    if (auto st = m->Uninstall(it->name); !st && first) first = st;
  }
  if (!first) return first;
  print(msg::kRemoved);
  return {};
}

std::vector<std::string> portConflicts(const config::Bootstrap& b) {
  struct Check {
    const char* label;
    std::int64_t port;
    svc::Proto proto;
  } checks[] = {{"DHCP", 67, svc::Proto::kUdp},
                {"PXE", 4011, svc::Proto::kUdp},
                {"TFTP", 69, svc::Proto::kUdp},
                {"web", b.HTTPPort, svc::Proto::kTcp}};
  std::vector<std::string> out;
  for (const auto& c : checks) {
    // The cast below would wrap a port outside the range: 65616 would be probed as 80.
    if (c.port < 1 || c.port > 65535) continue;
    auto st = svc::ProbePort(c.proto, static_cast<std::uint16_t>(c.port));
    if (st) continue;
    const std::string& text = st.error().Message();
    // Only the wording tells a taken port from other probe failures, such as missing rights, which
    // are not listed. The second text is the Windows one.
    if (Contains(ToLower(text), "in use") || Contains(text, "Only one usage")) {
      out.push_back(
          fmt::format(fmt::runtime(msg::kPortConflict), c.label, c.port, c.proto == svc::Proto::kTcp ? "tcp" : "udp"));
    }
  }
  return out;
}

bool tcpInUse(std::int64_t port) {
  if (port < 1 || port > 65535) return true;
  // Unlike portConflicts, any probe failure counts as in use here, whatever its reason.
  return !svc::ProbePort(svc::Proto::kTcp, static_cast<std::uint16_t>(port));
}

}  // namespace olvenk::cmd
