// Revealing a secret a deployment produced (its local administrator password or BitLocker
// recovery key) to a technician, with an audit entry for every attempt.
#pragma once

#include <string>

#include "base/error.h"

namespace olvenk::core {

class App;

namespace msg {
inline constexpr const char* kUnknownSecret = "unknown secret";
inline constexpr const char* kNothingStored = "nothing stored";
}  // namespace msg

// The plain text of a deployment's secret: which is exactly "admin" (the generated local
// administrator password) or "bitlocker" (the recovery key reported at the end).
// Fails with the store's not-found error for an unknown ID, "unknown secret" for any other
// choice, "nothing stored" when the choice holds nothing, or the box's error when the sealed
// value does not open. The audit entry ("reveal admin" / "reveal bitlocker", actor, the
// computer name, the deployment ID) is written before the value is opened, so an attempt that
// then fails is on record too; refusals before that point are not audited.
Result<std::string> RevealSecret(App& app, const std::string& id, const std::string& which, const std::string& actor);

}  // namespace olvenk::core
