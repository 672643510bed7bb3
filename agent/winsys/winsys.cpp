// The helpers every backend shares: diskpart scripts, the network wait, registry paths and
// UTF-8 paths.
#include "winsys/winsys.h"

#include <fstream>
#include <random>

#include "base/strings.h"
#include "winsys/limits.h"
#include "winsys/messages.h"

namespace olvenk::winsys {

Result<std::string> Diskpart(System& sys, std::string_view script, std::string* out) {
  std::random_device rd;
  // The random suffix keeps runs that overlap from sharing a script. The name stays a Windows path
  // because diskpart receives it, while the file operations here go through the path Local
  // returns.
  std::string name = fmt::format("{}\\olvenk-diskpart-{:08x}.txt", sys.TempDir(), rd());
  auto local = sys.Local(name);
  std::error_code ec;
  std::filesystem::create_directories(local.parent_path(), ec);
  {
    // The enclosing block closes the stream before diskpart opens the file, and binary mode leaves
    // the script's line endings as the caller wrote them.
    std::ofstream f(local, std::ios::binary | std::ios::trunc);
    f << script;
    if (!f.flush()) return Failf("write {}: could not write the script", name);
  }
  auto res = sys.Run("diskpart.exe", {"/s", name});
  // Deleting comes before the result is examined, so the script also goes when the run failed. A
  // failed delete is ignored.
  std::filesystem::remove(local, ec);
  if (!res) return std::unexpected(res.error());
  // Filled before the exit code is judged, so a caller can show diskpart's text on failure. It
  // stays untouched when the program could not be started.
  if (out) *out = res->output;
  if (res->timedOut) return Fail(msg::kTimedOut);
  if (res->exitCode != 0) return Failf(msg::kDiskpartExit, res->exitCode);
  return res->output;
}

Status WaitForNetwork(System& sys, std::chrono::milliseconds budget, const std::function<Status()>& probe) {
  // The deadline is tested only after a failed probe, so even a zero budget gets one attempt. With
  // instant probes, a 7 second budget and 3 second sleeps, attempts fall at 0, 3, 6 and 9 seconds.
  auto deadline = sys.Now() + budget;
  for (;;) {
    auto st = probe();
    if (st) return {};
    if (sys.Now() >= deadline) return st;
    sys.Sleep(limits::kNetworkProbeEvery);
  }
}

Result<std::pair<Root, std::string>> ParseRoot(std::string_view path) {
  static constexpr std::pair<std::string_view, Root> kRoots[] = {
      {"HKEY_CLASSES_ROOT", Root::kClassesRoot},
      {"HKCR", Root::kClassesRoot},
      {"HKEY_CURRENT_USER", Root::kCurrentUser},
      {"HKCU", Root::kCurrentUser},
      {"HKEY_LOCAL_MACHINE", Root::kLocalMachine},
      {"HKLM", Root::kLocalMachine},
      {"HKEY_USERS", Root::kUsers},
      {"HKU", Root::kUsers},
      {"HKEY_CURRENT_CONFIG", Root::kCurrentConfig},
      {"HKCC", Root::kCurrentConfig},
  };
  std::string_view p = TrimSpace(path);
  for (auto [name, root] : kRoots) {
    if (p.size() < name.size() || !EqualFold(p.substr(0, name.size()), name)) continue;
    std::string_view rest = p.substr(name.size());
    if (!rest.empty() && rest[0] != '\\' && rest[0] != ':') continue;  // "HKCUX" is not HKCU
    // One colon goes, then every leading backslash: "HKLM:\SOFTWARE\X" leaves "SOFTWARE\X", and a
    // bare "HKLM" gives an empty key.
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    return std::pair{root, std::string(rest)};
  }
  return Failf(msg::kUnknownRoot, Quote(path));
}

std::filesystem::path PathFromUTF8(std::string_view s) {
  // The char8_t string makes the library read the bytes as UTF-8; a plain char string would be
  // taken in the platform's narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string UTF8FromPath(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace olvenk::winsys
