// The host firewall on Linux: an "OLVENK" rule through ufw or firewalld, whichever is installed.
#pragma once

#include <functional>
#include <string>

#include "svc/manager.h"

namespace olvenk::svc::systemd {

// Lets the web ports (TCP) and the boot ports 67, 69 and 4011 (UDP) in: with ufw through an
// application profile "OLVENK" in profileDir, with firewalld through a permanent service
// "olvenk". Replaces the rule of an earlier install. Prints "Firewall rule added (<tool>)", or
// "Warning: could not add the firewall rule: %v" when the tool fails or neither is installed.
void OpenFirewall(const std::string& profileDir, const InstallOptions& o);
// Removes that rule; failures are ignored.
void CloseFirewall(const std::string& profileDir);

}  // namespace olvenk::svc::systemd
