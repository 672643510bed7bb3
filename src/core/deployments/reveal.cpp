// Revealing a deployment's secret.
#include "core/deployments/reveal.h"

#include "core/app.h"
#include "core/lifecycle/audit.h"

namespace olvenk::core {

// Chooses the sealed field by name, refuses an empty one, records the reveal and then opens the
// value. One pointer carries the choice, so the check and the opening work on the same field.
Result<std::string> RevealSecret(App& app, const std::string& id, const std::string& which, const std::string& actor) {
  auto d = app.Deployments->Get(id);
  if (!d) return std::unexpected(d.error());
  const std::string* sealed = nullptr;
  if (which == "admin") {
    sealed = &d->AdminPassword;
  } else if (which == "bitlocker") {
    sealed = &d->BitLockerKey;
  } else {
    return Fail(msg::kUnknownSecret);
  }
  if (sealed->empty()) return Fail(msg::kNothingStored);
  AuditLog(app, actor, "reveal " + which, d->ComputerName, d->ID);
  return app.Secrets.Open(*sealed);
}

}  // namespace olvenk::core
