// Audit entries and their bound.
#include "core/lifecycle/audit.h"

#include <algorithm>

#include "core/app.h"

namespace olvenk::core {

// Writes one entry to the trail, then deletes the oldest entries while the trail holds more than
// kAuditLimit. The overload taking an App supplies its trail and current time and ends up here.
// Neither reports failure to its caller, so an audited action goes on even when its entry cannot
// be saved.
void AuditLog(store::Collection<model::AuditEntry>& audit, Time at, const std::string& actor, const std::string& action,
              const std::string& target, const std::string& details) {
  model::AuditEntry e;
  e.Time = at;
  e.Actor = actor;
  e.Action = action;
  e.Target = target;
  e.Details = details;
  IgnoreError(audit.Put(e), "the audit trail holds its changes while records cannot be saved");
  if (audit.Count() <= kAuditLimit) return;
  auto all = audit.All();
  std::stable_sort(all.begin(), all.end(),
                   [](const model::AuditEntry& a, const model::AuditEntry& b) { return a.Time.Before(b.Time); });
  // With 5,003 entries the excess is 3, and the ascending sort puts the three oldest at indexes 0
  // to 2.
  std::size_t excess = all.size() - kAuditLimit;
  for (std::size_t i = 0; i < excess; ++i) IgnoreError(audit.Delete(all[i].ID), "the next entry prunes what is left");
}

void AuditLog(App& app, const std::string& actor, const std::string& action, const std::string& target,
              const std::string& details) {
  AuditLog(*app.Audit, app.Now(), actor, action, target, details);
}

}  // namespace olvenk::core
