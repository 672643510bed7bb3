// The audit trail of technicians' actions, bounded to the newest 5,000 entries.
#pragma once

#include <string>

namespace olvenk::core {

class App;

inline constexpr std::size_t kAuditLimit = 5000;

void AuditLog(App& app, const std::string& actor, const std::string& action, const std::string& target,
              const std::string& details = "");

}  // namespace olvenk::core
