// The audit trail of technicians' actions, bounded to the newest 5,000 entries.
#pragma once

#include <string>

#include "base/time.h"
#include "model/system.h"
#include "store/collection.h"

namespace olvenk::core {

class App;

inline constexpr std::size_t kAuditLimit = 5000;

void AuditLog(App& app, const std::string& actor, const std::string& action, const std::string& target,
              const std::string& details = "");
// The same entry in a given trail, at a given time (for operations that reach only the trail).
void AuditLog(store::Collection<model::AuditEntry>& audit, Time at, const std::string& actor, const std::string& action,
              const std::string& target, const std::string& details = "");

}  // namespace olvenk::core
