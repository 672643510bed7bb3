// `install`: the bootstrap file, folders and ports, then the program and its services, then a
// wait for the server and the address to open.
#include <array>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/core.h>

#include "base/ipv4.h"
#include "base/version.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/service_commands.h"
#include "core/boot/boot_config.h"
#include "svc/services.h"

namespace olvenk::cmd {
namespace {

// Where the web ports move when another program holds the configured one, in order of preference.
constexpr std::array<std::int64_t, 4> kHTTPAlternatives = {8080, 8081, 8088, 8880};
constexpr std::array<std::int64_t, 2> kHTTPSAlternatives = {8443, 9443};
// The install waits this many health probes (one poll interval apart) for the server to answer.
constexpr int kHealthWaits = 20;

void print(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

std::string absolute(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

// The first private address of this machine, for the address to open.
std::string addressToShow() {
  for (const auto& l : core::LocalIPs()) {
    if (auto ip = IPv4::Parse(l.IP); ip && ip->IsPrivate()) return l.IP;
  }
  return msg::kNoAddress;
}

}  // namespace

Status Install(const Options& o) {
  // The services start in "/", so they get the bootstrap path in full.
  const std::string configPath = absolute(o.config);
  auto loaded = config::Load(configPath);
  if (!loaded) return std::unexpected(loaded.error());
  config::Bootstrap b = *loaded;
  if (!o.data.empty()) b.DataDir = absolute(o.data);
  if (!o.content.empty()) b.ContentDir = absolute(o.content);

  auto m = ServiceManager();
  auto state = m->Status(svc::kServer.name);
  // A running installation holds its own ports; they are not moved then.
  const bool running = state && *state == svc::msg::kRunning;

  if (o.port > 0) {
    b.HTTPPort = o.port;
  } else if (!running && tcpInUse(b.HTTPPort)) {
    for (auto p : kHTTPAlternatives) {
      if (tcpInUse(p)) continue;
      print(fmt::format(fmt::runtime(msg::kPortMoved), b.HTTPPort, p));
      b.HTTPPort = p;
      break;
    }
  }
  if (o.httpsPort >= 0) {
    b.HTTPSPort = o.httpsPort;
  } else if (!running && b.HTTPSPort >= 1 && tcpInUse(b.HTTPSPort)) {
    for (auto p : kHTTPSAlternatives) {
      if (tcpInUse(p)) continue;
      b.HTTPSPort = p;
      break;
    }
  }
  if (b.HTTPPort < 1 || b.HTTPPort > 65535) return Failf(fmt::runtime(msg::kBadPort), b.HTTPPort, 1);
  if (b.HTTPSPort < 0 || b.HTTPSPort > 65535) return Failf(fmt::runtime(msg::kBadPort), b.HTTPSPort, 0);

  if (auto st = config::Save(configPath, b); !st) return Wrapf(st.error(), "{}", msg::kWriteConfig);
  if (auto st = b.EnsureDirs(); !st) return st;

  print(fmt::format(fmt::runtime(msg::kInstalling), kVersion, configPath, b.DataDir, b.ContentDir));

  if (!running) {
    auto conflicts = portConflicts(b);
    if (!conflicts.empty()) {
      std::string text = msg::kPortsInUse;
      for (const auto& c : conflicts) text += "  " + c + "\n";
      print(text + msg::kKeepRetrying);
    }
  }

  svc::InstallOptions io;
  io.configPath = configPath;
  io.dataDir = b.DataDir;
  io.contentDir = b.ContentDir;
  io.httpPort = b.HTTPPort;
  io.httpsPort = b.HTTPSPort;
  io.print = [](const std::string& line) { print("  " + line + "\n"); };
  if (auto st = m->Install(io); !st) return st;

  // The outcome of the wait changes nothing: the service manager keeps the server going.
  const auto interval = ServicePollInterval();
  for (int i = 0; i < kHealthWaits && !localHealth(b); ++i) std::this_thread::sleep_for(interval);

  print(fmt::format(fmt::runtime(msg::kInstalled), addressToShow(), config::PortSuffix(b.HTTPPort)));
  return {};
}

}  // namespace olvenk::cmd
