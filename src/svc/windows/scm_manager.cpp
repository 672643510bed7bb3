// Manager over the Windows Service Control Manager, driven through sc.exe, icacls and netsh.
#include <filesystem>

#include "base/strings.h"
#include "svc/detail/run_tool.h"
#include "svc/host.h"
#include "svc/manager.h"
#include "svc/messages.h"

namespace olvenk::svc {
namespace {

constexpr const char* kSC = "sc.exe";
constexpr const char* kRuleName = "name=OLVENK";
// Restart after 5 s, 5 s, then 30 s; the failure count starts again after a day.
constexpr const char* kFailureReset = "86400";
constexpr const char* kFailureActions = "restart/5000/restart/5000/restart/30000";
// Full control for the local system account and the Administrators group, inherited below.
constexpr const char* kGrantSystem = "*S-1-5-18:(OI)(CI)F";
constexpr const char* kGrantAdmins = "*S-1-5-32-544:(OI)(CI)F";

// A path in double quotes within the service command line; a quote or control character in it
// would change the command, so such a path is refused.
Result<std::string> quoted(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '"') return Failf(fmt::runtime(msg::kUnsafePath), Quote(s));
  }
  return "\"" + s + "\"";
}

class SCMManager final : public Manager {
 public:
  explicit SCMManager(const ManagerOptions& o) : Manager(o.polling) {}

 protected:
  // The Service Control Manager always runs on Windows; connecting to it fails per call instead.
  olvenk::Status Available() const override { return {}; }

  Result<std::string> Query(const std::string& name) override {
    auto out = detail::RunTool({kSC, "query", name});
    // sc.exe gives no way to tell a missing service from a failing query.
    if (!out) return Fail(Error(out.error().Message(), 0, &ErrNotInstalled));
    if (Contains(*out, "RUNNING") || Contains(*out, "START_PENDING")) return std::string(msg::kRunning);
    if (Contains(*out, "STOPPED") || Contains(*out, "STOP_PENDING")) return std::string(msg::kStopped);
    return std::string(msg::kUnknown);
  }

  olvenk::Status RequestStart(const std::string& name) override {
    auto r = detail::RunTool({kSC, "start", name});
    // 1056: an instance of the service is already running.
    if (!r && !Contains(r.error().Message(), "1056")) return Fail(r.error());
    return {};
  }

  void RequestStop(const std::string& name) override {
    IgnoreError(detail::RunTool({kSC, "stop", name}), "the caller polls the service's state until it stops");
  }

  olvenk::Status RegisterService(const ServiceDef& s, const std::string& exe, const std::string& config) override {
    auto exeWord = quoted(exe);
    if (!exeWord) return std::unexpected(exeWord.error());
    auto configWord = quoted(config);
    if (!configWord) return std::unexpected(configWord.error());
    const std::string command = fmt::format("{} {} --service --config {}", *exeWord, s.command, *configWord);
    std::vector<std::string> define;
    if (detail::RunTool({kSC, "query", s.name})) {
      define = {kSC, "config", s.name, "binPath=", command, "start=", "auto"};
    } else {
      define = {kSC, "create", s.name, "binPath=", command, "start=", "auto", "DisplayName=", s.displayName};
    }
    if (auto r = detail::RunTool(define); !r) return Fail(r.error());
    IgnoreError(detail::RunTool({kSC, "description", s.name, s.description}),
                "the description is only shown in the service list");
    if (auto r = detail::RunTool({kSC, "failure", s.name, "reset=", kFailureReset, "actions=", kFailureActions}); !r) {
      return Fail(r.error());
    }
    IgnoreError(detail::RunTool({kSC, "failureflag", s.name, "1"}),
                "failure actions also when the service stops with an error of its own; a crash still has them");
    return {};
  }

  olvenk::Status DeleteService(const std::string& name) override {
    if (auto r = detail::RunTool({kSC, "delete", name}); !r) return Fail(r.error());
    return {};
  }

  olvenk::Status RestrictFolder(const std::string& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(detail::PathFromUTF8(dir), ec);
    if (ec) return Fail(detail::FileError("create " + dir, ec));
    if (auto r = detail::RunTool({"icacls", dir, "/inheritance:r", "/grant:r", kGrantSystem, kGrantAdmins}); !r) {
      return Fail(r.error());
    }
    return {};
  }

  std::string RestrictedLine(const std::string& dir) const override {
    return fmt::format(fmt::runtime(msg::kRestrictedWindows), dir);
  }

  void OpenFirewall(const InstallOptions& o, const std::string& exe) override {
    CloseFirewall();
    auto r = detail::RunTool({"netsh", "advfirewall", "firewall", "add", "rule", kRuleName, "dir=in", "action=allow",
                              "program=" + exe, "enable=yes", "profile=any"});
    if (!r) {
      Print(o, fmt::format(fmt::runtime(msg::kFirewallWarning), r.error().Message()));
    } else {
      Print(o, msg::kFirewallAddedWindows);
    }
  }

  void CloseFirewall() override {
    IgnoreError(detail::RunTool({"netsh", "advfirewall", "firewall", "delete", "rule", kRuleName}),
                "best effort: the rule may be gone already");
  }

  std::string NotElevated() const override { return msg::kNotElevatedWindows; }
  std::string DefaultExecutable() const override { return DefaultBinary(); }
};

}  // namespace

std::unique_ptr<Manager> NewManager(const ManagerOptions& o) { return std::make_unique<SCMManager>(o); }

}  // namespace olvenk::svc
