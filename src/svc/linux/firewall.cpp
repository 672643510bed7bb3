// Firewall rules through ufw (an application profile) or firewall-cmd (a permanent service).
#include "svc/linux/firewall.h"

#include <vector>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "svc/detail/run_tool.h"
#include "svc/messages.h"

namespace olvenk::svc::systemd {
namespace {

// Opens and closes the program's ports with the first tool found in PATH, ufw before firewall-cmd.
// Opening first removes the rule of an earlier install and then builds a new one from the install
// options, stopping at the first tool that fails. OpenFirewall turns such a failure into a printed
// warning and returns nothing, so its caller cannot tell the outcome. CloseFirewall must choose
// the tool in the same order to find what was added.
constexpr const char* kProfileName = "OLVENK";    // the ufw profile and rule
constexpr const char* kFirewalldName = "olvenk";  // the firewalld service
constexpr const char* kProfileFile = "olvenk";
const std::vector<int> kBootPorts = {67, 69, 4011};  // DHCP, TFTP, ProxyDHCP

// The HTTP port is always listed; an HTTPS port of 0 means none. Ports 8080 and 8443 give {8080,
// 8443}, while 8080 and 0 give {8080}.
std::vector<int> tcpPorts(const InstallOptions& o) {
  std::vector<int> ports{static_cast<int>(o.httpPort)};
  if (o.httpsPort > 0) ports.push_back(static_cast<int>(o.httpsPort));
  return ports;
}

std::string joinPorts(const std::vector<int>& ports, const char* sep) {
  std::vector<std::string> parts;
  parts.reserve(ports.size());
  for (int p : ports) parts.push_back(std::to_string(p));
  return Join(parts, sep);
}

Status openUfw(const std::string& profileDir, const InstallOptions& o) {
  // Deleting by the old profile first removes the rules of ports an earlier install used.
  IgnoreError(detail::RunTool({"ufw", "delete", "allow", kProfileName}), "there may be no old profile to delete");
  // With web ports 8080 and 8443 the last line reads "ports=8080,8443/tcp|67,69,4011/udp": commas
  // part the ports of one protocol and the bar parts the protocols.
  std::string profile = fmt::format("[{}]\ntitle=OLVENK\ndescription={}\nports={}/tcp|{}/udp\n", kProfileName,
                                    msg::kServerDescription, joinPorts(tcpPorts(o), ","), joinPorts(kBootPorts, ","));
  if (auto st = platform::MkdirAll(profileDir, 0755); !st) return st;
  // The profile has to be on disk before "ufw allow", which looks the name up among the profiles.
  if (auto st = platform::WriteFileSync(profileDir + "/" + kProfileFile, profile, 0644); !st) return st;
  if (auto r = detail::RunTool({"ufw", "allow", kProfileName}); !r) return Fail(r.error());
  return {};
}

Status openFirewalld(const InstallOptions& o) {
  // The service is taken out of the zone before its definition is deleted, so the zone keeps no
  // reference to a missing service.
  IgnoreError(detail::RunTool({"firewall-cmd", "--permanent", "--remove-service=" + std::string(kFirewalldName)}),
              "there may be no old service to remove");
  IgnoreError(detail::RunTool({"firewall-cmd", "--permanent", "--delete-service=" + std::string(kFirewalldName)}),
              "there may be no old service to delete");
  std::vector<std::string> define = {"firewall-cmd", "--permanent", "--service=" + std::string(kFirewalldName)};
  for (int p : tcpPorts(o)) define.push_back(fmt::format("--add-port={}/tcp", p));
  for (int p : kBootPorts) define.push_back(fmt::format("--add-port={}/udp", p));
  // The order matters: a service must exist before ports can be added to it, and adding it to the
  // default zone is what lets the traffic in. All of this changes only the permanent
  // configuration, so the reload at the end brings it into force.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"firewall-cmd", "--permanent", "--new-service=" + std::string(kFirewalldName)},
           define,
           {"firewall-cmd", "--permanent", "--add-service=" + std::string(kFirewalldName)},
           {"firewall-cmd", "--reload"}}) {
    if (auto r = detail::RunTool(argv); !r) return Fail(r.error());
  }
  return {};
}

// The print callback is optional; without one the warning is dropped.
void warn(const InstallOptions& o, const std::string& why) {
  if (o.print) o.print(fmt::format(fmt::runtime(msg::kFirewallWarning), why));
}

}  // namespace

void OpenFirewall(const std::string& profileDir, const InstallOptions& o) {
  const char* tool = nullptr;
  Status st;
  if (platform::LookPath("ufw")) {
    tool = "ufw";
    st = openUfw(profileDir, o);
  } else if (platform::LookPath("firewall-cmd")) {
    tool = "firewalld";
    st = openFirewalld(o);
  } else {
    warn(o, fmt::format(fmt::runtime(msg::kNoFirewallTool), joinPorts(tcpPorts(o), ", ")));
    return;
  }
  // A failed rule is only warned about, and the line announcing the added rule is then left out.
  if (!st) return warn(o, st.error().Message());
  if (o.print) o.print(fmt::format(fmt::runtime(msg::kFirewallAddedLinux), tool));
}

void CloseFirewall(const std::string& profileDir) {
  if (platform::LookPath("ufw")) {
    // The rule goes before the profile file, because ufw resolves the name in the rule through
    // that profile.
    IgnoreError(detail::RunTool({"ufw", "delete", "allow", kProfileName}), "best effort: the rule may be gone already");
    IgnoreError(platform::Remove(profileDir + "/" + kProfileFile), "best effort: the profile may be gone already");
  } else if (platform::LookPath("firewall-cmd")) {
    // Each step runs whatever the one before it gave, so a half-finished setup is also cleared as
    // far as possible.
    IgnoreError(detail::RunTool({"firewall-cmd", "--permanent", "--remove-service=" + std::string(kFirewalldName)}),
                "best effort: the service may be gone already");
    IgnoreError(detail::RunTool({"firewall-cmd", "--permanent", "--delete-service=" + std::string(kFirewalldName)}),
                "best effort: the service may be gone already");
    IgnoreError(detail::RunTool({"firewall-cmd", "--reload"}), "best effort: the next reload applies the removal");
  }
}

}  // namespace olvenk::svc::systemd
