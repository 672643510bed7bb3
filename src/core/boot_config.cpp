// Server address, boot folder and TFTP name resolution.
#include "core/boot_config.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "base/strings.h"
#include "core/app.h"
#include "model/json_writer.h"
#include "platform/files.h"

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

// Works out the address that machines are told to reach, maps requested TFTP names to files below
// the boot folder, and fills that folder. ServerIP prefers the configured address and otherwise
// picks one from the live interfaces; ServerURL builds on its answer. BootFiles compares the
// folder with a fixed table, while ensureBootFiles writes the carried files and queues a download
// when wimboot is still missing.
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

// The prefixes are matched in their exact case, while "vethernet" may stand anywhere in the name
// and in any case.
bool isVirtual(const std::string& name) {
  return name.starts_with("docker") || name.starts_with("veth") || name.starts_with("br-") ||
         Contains(ToLower(name), "vethernet");
}

}  // namespace

std::string LocalIPJSON(const LocalIP& l) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("interface");
  w.String(l.interface);
  w.Key("ip");
  w.String(l.ip);
  w.Key("cidr");
  w.String(l.cidr);
  w.EndObject();
  return out;
}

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
  // A stable sort moves virtual interfaces behind the others and keeps the system's order within
  // both groups.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const LocalIP& a, const LocalIP& b) { return !isVirtual(a.interface) && isVirtual(b.interface); });
  for (const auto& l : sorted) {
    auto ip = IPv4::Parse(l.ip);
    if (ip && ip->IsPrivate()) return ip;
  }
  // Without a private address the first interface of the sorted list serves, a virtual one only if
  // there is no other.
  if (sorted.empty()) return std::nullopt;
  return IPv4::Parse(sorted.front().ip);
}

std::optional<IPv4> ServerIP(App& app) {
  // An empty or unreadable setting does not fail; it falls through to the automatic choice.
  if (auto ip = IPv4::Parse(app.Settings().ServerIP)) return ip;
  return autoIP(LocalIPs());
}

std::string ServerURL(App& app) {
  auto ip = ServerIP(app);
  std::string host = ip ? ip->String() : "127.0.0.1";
  auto port = app.Boot.HTTPPort;
  // Port 0 is treated like 80 and left out of the URL.
  if (port != 0 && port != 80) return "http://" + host + ":" + std::to_string(port);
  return "http://" + host;
}

std::string bootDir(App& app) { return app.Boot.ContentDir + "/boot"; }

Result<std::string> tftpResolve(const std::string& root, const std::string& name) {
  std::vector<std::string> parts;
  for (auto& seg : Split(ReplaceAll(name, "\\", "/"), "/")) {
    if (seg.empty() || seg == ".") continue;
    // Going up from the top does nothing, so "../../a/b" ends as "a/b" below the root.
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string cleanRoot = fs::path(root).lexically_normal().string();
  while (cleanRoot.size() > 1 && cleanRoot.back() == '/') cleanRoot.pop_back();
  std::string path = cleanRoot;
  for (auto& p : parts) path += "/" + p;
  // A name with no segments left, such as "" or "/", yields the root itself and is refused here.
  if (!path.starts_with(cleanRoot + "/")) return Fail("outside boot directory");
  struct stat st;
  // A directory is answered as a missing file.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Fail(Error("file does not exist", ENOENT));
  return path;
}

std::vector<model::BootFile> BootFiles(App& app) {
  std::vector<model::BootFile> out;
  for (const auto& f : kBootFiles) {
    model::BootFile b;
    b.Name = f.name;
    b.Purpose = f.purpose;
    struct stat st;
    if (::stat((bootDir(app) + "/" + f.name).c_str(), &st) == 0) {
      b.Present = true;
      b.Size = st.st_size;
    }
    out.push_back(b);
  }
  return out;
}

void ensureBootFiles(App& app) {
  const std::string dir = bootDir(app);
  (void)platform::MkdirAll(dir, 0755);
  for (const auto& f : app.CarriedFiles()) {
    const std::string path = dir + "/" + f.name;
    struct stat st;
    // A file that already has the carried size is left alone; a missing or differently sized one
    // is written again.
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == f.data.size()) continue;
    (void)platform::WriteFile(
        path, std::string_view(reinterpret_cast<const char*>(f.data.data()), f.data.size()), 0666);
  }
  // Asked after the writes above, so a carried wimboot makes the download unnecessary.
  if (!wimbootPresent(app) && app.Settings().Internet) app.Enqueue("wimboot", "Download wimboot", "");
}

bool wimbootPresent(App& app) {
  struct stat st;
  return ::stat((bootDir(app) + "/wimboot").c_str(), &st) == 0;
}

}  // namespace olvenk::core
