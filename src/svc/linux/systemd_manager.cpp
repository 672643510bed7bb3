// Manager over systemd: unit files in the unit folder, everything else through systemctl.
#include <charconv>
#include <string_view>

#include "base/strings.h"
#include "platform/files.h"
#include "svc/detail/run_tool.h"
#include "svc/host.h"
#include "svc/linux/firewall.h"
#include "svc/manager.h"
#include "svc/messages.h"

namespace olvenk::svc {
namespace {

// Maps the operations of Manager to unit files and systemctl calls. Registering a service quotes
// its paths, builds the unit text for the systemd version found, puts the file in place and
// enables it; starting is a separate request. Deleting undoes this in reverse, while the state is
// read from the text systemctl prints. The root and folder options redirect the files and the
// systemd marker, but systemctl itself always acts on the running host.
constexpr const char* kUnitDir = "/etc/systemd/system";
// Exists only while systemd runs as the init system (the test sd_booted makes).
constexpr const char* kRunningMarker = "/run/systemd/system";
constexpr const char* kProfileDir = "/etc/ufw/applications.d";
// systemd learned to lengthen the delay between restarts (RestartSteps=) in version 254.
constexpr int kRestartStepsVersion = 254;

std::string unitName(const std::string& name) { return name + ".service"; }

// The ErrNotInstalled tag lets callers tell a missing service from a failed tool without reading
// the text.
std::unexpected<Error> notInstalled(const std::string& name) {
  return Fail(Error(fmt::format(fmt::runtime(msg::kNotInstalled), name), 0, &ErrNotInstalled));
}

// One word of ExecStart=, in double quotes: systemd would otherwise expand "%" specifiers and "$"
// variables and split at spaces. A control character could end the line and add settings of its
// own, so such a path is refused.
Result<std::string> execWord(const std::string& s) {
  // For example, /srv/my app/50% becomes "/srv/my app/50%%", quotes included, which systemd reads
  // back as the original path.
  std::string out = "\"";
  for (unsigned char c : s) {
    // The character is unsigned, so the bytes of non-ASCII UTF-8 letters are 0x80 or more and pass
    // unchanged.
    if (c < 0x20 || c == 0x7f) return Failf(fmt::runtime(msg::kUnsafePath), Quote(s));
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// "systemd 252 (252.22-1~deb12u1)" -> 252; 0 when the version cannot be read.
int systemdVersion() {
  // The 0 given on failure is below kRestartStepsVersion, so an unknown version gets a unit
  // without the newer settings.
  auto out = detail::RunTool({"systemctl", "--version"});
  if (!out) return 0;
  std::string_view v(*out);
  if (!v.starts_with("systemd ")) return 0;
  v.remove_prefix(8);
  int n = 0;
  // Parsing stops at the first character that is not a digit, and n stays 0 when there is no digit
  // at all.
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

std::string unitText(const ServiceDef& s, const std::string& execStart, int version) {
  std::string t = "# Written by \"olvenk install\"; \"olvenk uninstall\" removes it.\n";
  t += "[Unit]\n";
  t += fmt::format("Description={}\n", s.description);
  // After= only sets the order; Wants= is what pulls the target into the boot.
  t += "After=network-online.target\nWants=network-online.target\n";
  // Keep restarting however often the program fails; the watchdog and the health checks report it.
  t += "StartLimitIntervalSec=0\n\n";
  // With Type=exec a start counts as done only once the program has been executed, so a missing or
  // unusable binary makes "systemctl start" fail.
  t += "[Service]\nType=exec\n";
  t += fmt::format("ExecStart={}\n", execStart);
  // Every connection takes a descriptor: the usual 1,024 is soon reached on a busy bench.
  t += "LimitNOFILE=65536\n";
  t += "Restart=on-failure\nRestartSec=5s\n";
  // The delay grows from 5 s to 30 s in two steps. Older versions do not know these settings and
  // keep a constant 5 s.
  if (version >= kRestartStepsVersion) t += "RestartSteps=2\nRestartMaxDelaySec=30s\n";
  t += "TimeoutStopSec=30s\n\n";
  // "systemctl enable" reads this section to link the unit into the normal boot.
  t += "[Install]\nWantedBy=multi-user.target\n";
  return t;
}

class SystemdManager final : public Manager {
 public:
  // An explicit folder is used as given, without the root in front. With root "/mnt/t" and no
  // unitDir, units go to /mnt/t/etc/systemd/system.
  explicit SystemdManager(const ManagerOptions& o)
      : Manager(o.polling),
        root_(o.root),
        unitDir_(o.unitDir.empty() ? o.root + kUnitDir : o.unitDir),
        profileDir_(o.firewallProfileDir.empty() ? o.root + kProfileDir : o.firewallProfileDir) {}

 protected:
  olvenk::Status Available() const override {
    if (platform::Exists(root_ + kRunningMarker)) return {};
    return Fail(Error(msg::kNoSystemd, 0, &ErrNoServiceManager));
  }

  // "systemctl show" also succeeds for a unit it does not know, so absence is recognised by
  // LoadState and not by the exit status.
  Result<std::string> Query(const std::string& name) override {
    auto out = detail::RunTool({"systemctl", "show", "--property=LoadState", "--property=ActiveState", unitName(name)});
    if (!out) return std::unexpected(out.error());
    std::string load, active;
    for (const auto& line : Split(*out, "\n")) {
      std::string_view l = TrimSpace(line);
      if (l.starts_with("LoadState=")) load = l.substr(10);
      if (l.starts_with("ActiveState=")) active = l.substr(12);
    }
    if (load == "not-found" || load.empty()) return notInstalled(name);
    // A unit waiting for its automatic restart reports "activating", so a program that keeps
    // failing can read as running here.
    if (active == "active" || active == "activating" || active == "reloading") return std::string(msg::kRunning);
    if (active == "inactive" || active == "failed" || active == "deactivating") return std::string(msg::kStopped);
    return std::string(msg::kUnknown);
  }

  olvenk::Status RequestStart(const std::string& name) override {
    if (auto r = detail::RunTool({"systemctl", "start", unitName(name)}); !r) return Fail(r.error());
    return {};
  }

  void RequestStop(const std::string& name) override {
    IgnoreError(detail::RunTool({"systemctl", "stop", unitName(name)}),
                "the caller polls the service's state until it stops");
  }

  olvenk::Status RegisterService(const ServiceDef& s, const std::string& exe, const std::string& config) override {
    // Both paths are checked before anything is written, so a refused path leaves the disk and
    // systemd as they were.
    auto exeWord = execWord(exe);
    if (!exeWord) return std::unexpected(exeWord.error());
    auto configWord = execWord(config);
    if (!configWord) return std::unexpected(configWord.error());
    const std::string exec = fmt::format("{} {} --service --config {}", *exeWord, s.command, *configWord);
    const std::string path = unitDir_ + "/" + unitName(s.name);
    if (auto st = platform::MkdirAll(unitDir_, 0755); !st) return st;
    // Written under a name that systemd does not take for a unit and then renamed, so a reload
    // never reads half a file. An existing unit of that name is replaced.
    if (auto st = platform::WriteFileSync(path + ".tmp", unitText(s, exec, systemdVersion()), 0644); !st) return st;
    if (auto st = platform::Rename(path + ".tmp", path); !st) return st;
    // The reload comes first so that systemd knows the new text before the unit is enabled. If
    // either call fails, the unit file stays in place.
    for (const auto& argv : std::vector<std::vector<std::string>>{{"systemctl", "daemon-reload"},
                                                                  {"systemctl", "enable", unitName(s.name)}}) {
      if (auto r = detail::RunTool(argv); !r) return Fail(r.error());
    }
    return {};
  }

  olvenk::Status DeleteService(const std::string& name) override {
    const std::string path = unitDir_ + "/" + unitName(name);
    // Installed means here that the unit file exists in unitDir_, whereas Query asks systemd.
    if (!platform::Exists(path)) return notInstalled(name);
    // Disabling needs the file's [Install] section to find the links to remove, so it comes before
    // the file is deleted; the reload then makes systemd forget the unit.
    if (auto r = detail::RunTool({"systemctl", "disable", unitName(name)}); !r) return Fail(r.error());
    if (auto st = platform::Remove(path); !st) return st;
    if (auto r = detail::RunTool({"systemctl", "daemon-reload"}); !r) return Fail(r.error());
    IgnoreError(detail::RunTool({"systemctl", "reset-failed", unitName(name)}),
                "forgets a failed state so the name is free for a later install; there may be none");
    return {};
  }

  olvenk::Status RestrictFolder(const std::string& dir) override {
    if (auto st = platform::MkdirAll(dir, 0700); !st) return st;
    // MkdirAll does not change the mode of a folder that already exists, so the mode is set
    // explicitly.
    return platform::Chmod(dir, 0700);
  }

  std::string RestrictedLine(const std::string& dir) const override {
    return fmt::format(fmt::runtime(msg::kRestrictedLinux), dir);
  }

  void OpenFirewall(const InstallOptions& o, const std::string&) override { systemd::OpenFirewall(profileDir_, o); }
  void CloseFirewall() override { systemd::CloseFirewall(profileDir_); }
  std::string NotElevated() const override { return msg::kNotElevatedLinux; }
  std::string DefaultExecutable() const override { return root_ + DefaultBinary(); }

 private:
  std::string root_;
  std::string unitDir_;
  std::string profileDir_;
};

}  // namespace

std::unique_ptr<Manager> NewManager(const ManagerOptions& o) { return std::make_unique<SystemdManager>(o); }

}  // namespace olvenk::svc
