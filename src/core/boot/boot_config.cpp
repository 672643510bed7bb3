// Server address, boot folder and TFTP name resolution.
#include "core/boot/boot_config.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "boot/dhcp/boot_file.h"
#include "boot/dhcp/messages.h"
#include "boot/dhcp/server.h"
#include "boot/tftp/server.h"
#include "core/boot/agent_boot_wim.h"
#include "core/app.h"
#include "core/boot/boot_answers.h"
#include "core/system/health.h"
#include "core/images/images.h"
#include "core/boot/limits.h"
#include "core/boot/messages.h"
#include "model/json_writer.h"
#include "platform/file_info.h"
#include "platform/files.h"

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

struct BootFileInfo {
  const char* name;
  const char* purpose;
};
constexpr BootFileInfo kBootFiles[] = {
    {"undionly.kpxe", "Legacy BIOS boot loader (iPXE)"},
    {"ipxe.efi", "UEFI x64 boot loader (iPXE)"},
    {"snponly.efi", "UEFI x64 boot loader using the firmware network driver"},
    {"ipxe-arm64.efi", "UEFI ARM64 boot loader (optional)"},
    {"wimboot", "Loads Windows PE over HTTP"},
};

bool isFile(const std::string& path) {
  auto info = platform::Stat(path);
  return info && !info->IsDir();
}

bool isVirtual(const std::string& name) {
  return name.starts_with("docker") || name.starts_with("veth") || name.starts_with("br-") ||
         Contains(ToLower(name), "vethernet");
}

}  // namespace

std::vector<LocalIP> LocalIPsFrom(const std::vector<platform::InterfaceAddr>& ifs) {
  std::vector<LocalIP> out;
  for (const auto& a : ifs) {
    if (!a.up || a.loopback) continue;
    int prefix = PrefixLength(a.mask);
    IPv4Net net{IPv4{a.ip & (prefix ? a.mask : 0)}, prefix};
    out.push_back({a.name, IPv4{a.ip}.String(), net.String()});
  }
  return out;
}

std::vector<LocalIP> LocalIPs() { return LocalIPsFrom(platform::InterfaceAddrs()); }

std::optional<IPv4> autoIP(const std::vector<LocalIP>& ips) {
  std::vector<LocalIP> sorted = ips;
  std::stable_sort(sorted.begin(), sorted.end(), [](const LocalIP& a, const LocalIP& b) {
    return !isVirtual(a.Interface) && isVirtual(b.Interface);
  });
  for (const auto& l : sorted) {
    auto ip = IPv4::Parse(l.IP);
    if (ip && ip->IsPrivate()) return ip;
  }
  if (sorted.empty()) return std::nullopt;
  return IPv4::Parse(sorted.front().IP);
}

namespace {

// The automatic address, looked up at most once per kAddressRefresh: reading the interfaces
// takes a lock the kernel shares with the whole machine, far too slow for every boot script.
// One process-wide value, since it depends on the machine only.
struct AutoAddress {
  static constexpr std::uint64_t kNone = 1ull << 32;  // no address
  std::atomic<std::uint64_t> value{kNone};
  std::atomic<std::int64_t> expires{0};  // steady clock, nanoseconds; 0: never looked up
  std::mutex lookup;
};

AutoAddress& autoAddress() {
  static AutoAddress a;
  return a;
}

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<IPv4> decodeAddress(std::uint64_t v) {
  if (v == AutoAddress::kNone) return std::nullopt;
  return IPv4{static_cast<std::uint32_t>(v)};
}

// Looks the address up now; the caller holds the lookup lock.
std::optional<IPv4> lookUpAutoIP(AutoAddress& a, std::int64_t now) {
  auto ip = autoIP(LocalIPs());
  a.value.store(ip ? ip->v : AutoAddress::kNone, std::memory_order_relaxed);
  a.expires.store(now + std::chrono::nanoseconds(kAddressRefresh).count(), std::memory_order_release);
  return ip;
}

std::optional<IPv4> cachedAutoIP() {
  auto& a = autoAddress();
  std::int64_t now = steadyNanos();
  std::int64_t expires = a.expires.load(std::memory_order_acquire);
  if (now < expires) return decodeAddress(a.value.load(std::memory_order_relaxed));
  std::unique_lock lk(a.lookup, std::try_to_lock);
  // Another request is looking it up: the value it replaces is still good for a moment.
  if (!lk && expires != 0) return decodeAddress(a.value.load(std::memory_order_relaxed));
  if (!lk) lk.lock();
  if (now < a.expires.load(std::memory_order_acquire)) return decodeAddress(a.value.load(std::memory_order_relaxed));
  return lookUpAutoIP(a, now);
}

}  // namespace

void RefreshServerAddress() {
  auto& a = autoAddress();
  std::lock_guard lk(a.lookup);
  lookUpAutoIP(a, steadyNanos());
}

std::optional<IPv4> ServerIP(App& app) {
  if (auto ip = IPv4::Parse(app.Settings().ServerIP)) return ip;
  return cachedAutoIP();
}

std::string ServerURL(App& app) {
  auto ip = ServerIP(app);
  std::string host = ip ? ip->String() : "127.0.0.1";
  auto port = app.Boot.HTTPPort;
  if (port != 0 && port != 80) return "http://" + host + ":" + std::to_string(port);
  return "http://" + host;
}

std::string BootDir(App& app) { return app.Boot.ContentDir + "/boot"; }

std::vector<std::string> CleanTFTPName(const std::string& name) {
  std::vector<std::string> parts;
  for (auto& seg : Split(ReplaceAll(name, "\\", "/"), "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  return parts;
}

Result<std::string> tftpResolve(const std::string& root, const std::string& name) {
  std::string cleanRoot = fs::path(root).lexically_normal().string();
  while (cleanRoot.size() > 1 && cleanRoot.back() == '/') cleanRoot.pop_back();
  std::string path = cleanRoot;
  for (auto& p : CleanTFTPName(name)) path += "/" + p;
  if (!path.starts_with(cleanRoot + "/")) return Fail("outside boot directory");
  if (!isFile(path)) return Fail(Error("file does not exist", ENOENT));
  return path;
}

std::optional<SecureBootFile> SecureBootName(const std::string& name) {
  auto parts = CleanTFTPName(ToLower(name));
  if (parts.size() >= 3 && parts[0] == "sb") {
    std::vector<std::string> rest(parts.begin() + 2, parts.end());
    // A bare name is a file beside the boot manager, which the firmware loaded from there.
    if (rest.size() == 1) rest.insert(rest.begin(), {"efi", "boot"});
    return SecureBootFile{parts[1], Join(rest, "/")};
  }
  if (parts.size() >= 2 && (parts[0] == "boot" || parts[0] == "efi" || parts[0] == "sources")) {
    return SecureBootFile{"", Join(parts, "/")};
  }
  return std::nullopt;
}

std::optional<model::Image> SecureBootImage(App& app) {
  auto image = BootImage(app, "");
  if (!image) return std::nullopt;
  auto loader = ImageFile(app, *image, kSecureBootLoaderFile);
  if (!loader || !isFile(*loader)) return std::nullopt;
  return image;
}

namespace {

// The image a name of the Secure Boot path stands for: the one it names when that is ready, or
// the path's own image.
std::optional<model::Image> imageOf(App& app, const SecureBootFile& f) {
  if (f.imageID.empty()) return SecureBootImage(app);
  auto image = app.Images->Get(f.imageID);
  if (!image || image->Status != model::ImageStatus::kReady) return std::nullopt;
  return *image;
}

// A file of the image's folder; a missing one or a folder is "file does not exist", as in the
// boot folder.
Result<std::string> imageFileOf(App& app, const model::Image& image, const std::string& path) {
  auto found = ImageFile(app, image, path);
  if (found && isFile(*found)) return found;
  if (!found && found.error().SysErrno() != ENOENT) return found;
  return Fail(Error("file does not exist", ENOENT));
}

Result<std::string> resolveSecureBoot(App& app, const SecureBootFile& f) {
  auto image = imageOf(app, f);
  if (!image) return Failf(msg::kNoSecureBootImage, f.imageID.empty() ? "default" : f.imageID);
  if (f.path == kSecureBootWimName) {
    // The copy that starts the agent; a missing one, or one that carries an older agent or server
    // address, is written again in the background while this machine is told to wait.
    auto copy = AgentBootWIMPath(app, *image);
    if (!copy) return Failf(msg::kNoSecureBootWim, image->Name);
    return copy;
  }
  if (f.path == "boot/bcd") {
    if (auto uefi = imageFileOf(app, *image, kUEFIBCDFile)) return uefi;
  }
  if (!f.path.starts_with("boot/") && !f.path.starts_with("efi/")) return Failf(msg::kNotABootFile, f.path);
  return imageFileOf(app, *image, f.path);
}

}  // namespace

Result<std::string> ResolveTFTP(App& app, const std::string& name) {
  if (app.Settings().SecureBootPath) {
    if (auto f = SecureBootName(name)) return resolveSecureBoot(app, *f);
  }
  return tftpResolve(BootDir(app), name);
}

std::vector<model::BootFile> BootFiles(App& app) {
  std::vector<model::BootFile> out;
  for (const auto& f : kBootFiles) {
    model::BootFile b;
    b.Name = f.name;
    b.Purpose = f.purpose;
    if (auto info = platform::Stat(BootDir(app) + "/" + f.name)) {
      b.Present = true;
      b.Size = static_cast<std::int64_t>(info->size);
    }
    out.push_back(b);
  }
  return out;
}

BootFilesRestored ensureBootFiles(App& app) {
  BootFilesRestored done;
  const std::string dir = BootDir(app);
  IgnoreError(platform::MkdirAll(dir, 0755), "a missing folder makes each write below fail, and those are reported");
  for (const auto& f : app.CarriedFiles()) {
    const std::string path = dir + "/" + f.name;
    if (auto info = platform::Stat(path); info && info->size == f.data.size()) continue;
    if (platform::WriteFile(path, std::string_view(reinterpret_cast<const char*>(f.data.data()), f.data.size()),
                            0666)) {
      done.written.push_back(f.name);
    }
  }
  if (!wimbootPresent(app) && app.Settings().Internet) {
    done.wimbootQueued = app.Enqueue("wimboot", "Download wimboot", "").Status != model::JobStatus::kFailed;
  }
  return done;
}

bool wimbootPresent(App& app) { return platform::Exists(BootDir(app) + "/wimboot"); }

dhcp::DHCPConfig dhcpConfig(App& app) {
  auto s = app.Settings();
  dhcp::DHCPConfig c;
  c.ServerIP = ServerIP(app);
  c.HTTPPort = static_cast<int>(app.Boot.HTTPPort);
  c.Mode = s.BootMode;
  c.SecureBootPath = s.SecureBootPath;
  for (const auto& n : s.BootNetworks) {
    if (auto net = IPv4Net::Parse(TrimSpace(n))) c.AllowedNets.push_back(*net);
  }
  if (model::IsText(s.BootMode, model::BootMode::kFull)) {
    c.PoolStart = IPv4::Parse(s.Pool.Start);
    c.PoolEnd = IPv4::Parse(s.Pool.End);
    c.Mask = IPv4::Parse(s.Pool.Mask);
    c.Router = IPv4::Parse(s.Pool.Router);
    for (const auto& part : Split(s.Pool.DNS, ",")) {
      if (auto ip = IPv4::Parse(TrimSpace(part))) c.DNS.push_back(*ip);
    }
    c.Lease = std::chrono::minutes(s.Pool.LeaseMinutes);
  }
  return c;
}

void NoteSecureBootOffer(App& app, const dhcp::Event& e, Time now) {
  if (e.Kind != dhcp::msg::kKindIgnored && dhcp::IsSecureBootLoader(e.File)) app.SecureBoot().LoaderOffered(e.MAC, now);
}

void NoteSecureBootServed(App& app, const std::string& client, const std::string& name, Time now) {
  auto f = SecureBootName(name);
  if (!f || f->path != kSecureBootWimName || !app.Settings().SecureBootPath) return;
  auto image = imageOf(app, *f);
  if (!image) return;
  app.SecureBoot().BootWimServed(client.substr(0, client.rfind(':')), image->ID, now);
}

void CreateResponder(App& app) {
  auto d = std::make_shared<dhcp::DHCPServer>(app.Clock());
  d->SetConfig(dhcpConfig(app));
  log::Logger log = app.Log;
  d->Logf = [log](const std::string& line) { log.Warn("{}", line); };
  // Full-mode leases outlive the process, so a restart does not hand a leased address again.
  d->KeepLeases(app.Boot.DataDir + "/dhcp.leases");
  d->SecureBoot = NewSecureBootPolicy(app);
  d->OnOtherServer = [&app](const dhcp::OtherServer& o) { NoteOtherServer(app, o); };
  d->OnEvent = [&app](const dhcp::Event& e) {
    const Time now = app.Now();
    NoteSecureBootOffer(app, e, now);
    app.AddRecentBoot(
        fmt::format("{} {} {} {} {}", now.RFC3339(), e.Kind, e.MAC, e.Arch, e.File.empty() ? e.Detail : e.File));
  };
  app.SetResponder(std::move(d));
}

void applyBootConfig(App& app) {
  // The settings changed (or the server starts): look at the interfaces afresh.
  RefreshServerAddress();
  auto responder = app.Responder();
  if (!responder) return;
  responder->SetConfig(dhcpConfig(app));
  auto s = app.Settings();
  auto& sup = app.Services();
  const auto& ports = app.BootPorts();
  if (!model::IsText(s.BootMode, model::BootMode::kOff)) {
    sup.ensureSubsystem("dhcp", "DHCP (port 67)",
                        [&app, responder, p = ports.dhcp, watch = ports.watch](std::stop_token st) {
                          // Other servers' replies go to the client port: read beside the listener, for as long as it
                          // runs. Without it (the port held by a program that does not share it) other servers are
                          // still seen in the requests of the clients that took their offers.
                          std::jthread watcher;
                          if (watch > 0) {
                            watcher = std::jthread([&app, responder, watch](std::stop_token ws) {
                              if (auto res = responder->Watch(ws, watch); !res)
                                app.Log.Warn(msg::kWatchFailed, res.error().Message());
                            });
                          }
                          return responder->Serve(st, p);
                        });
    sup.ensureSubsystem("proxydhcp", "PXE (port 4011)",
                        [responder, p = ports.proxy](std::stop_token st) { return responder->Serve(st, p); });
  } else {
    sup.stopSubsystem("dhcp");
    sup.stopSubsystem("proxydhcp");
  }
  if (s.TFTP) {
    auto t = std::make_shared<tftp::TFTPServer>();
    t->Resolve = [&app](const std::string& name) { return ResolveTFTP(app, name); };
    t->OnServe = [&app](const std::string& client, const std::string& name, std::int64_t size,
                        const std::optional<Error>& err) {
      const Time now = app.Now();
      if (!err) NoteSecureBootServed(app, client, name, now);
      app.AddRecentBoot(fmt::format("{} tftp {} {} {} {}", now.RFC3339(), client, name, size,
                                    err ? err->Message() : std::string("ok")));
    };
    sup.ensureSubsystem("tftp", "TFTP (port 69)",
                        [t, addr = ports.tftp](std::stop_token st) { return t->Serve(st, addr); });
  } else {
    sup.stopSubsystem("tftp");
  }
}

}  // namespace olvenk::core
