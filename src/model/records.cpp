// Small operations on records.
#include "base/strings.h"
#include "model/agent_protocol.h"
#include "model/app.h"
#include "model/deployment.h"
#include "model/driver.h"

namespace olvenk::model {

// Answers questions about records without changing them: finding a version by ID, whether a
// deployment is still under way, and whether a disk is the confirmed one. The lookups return a
// pointer into the record's own list, valid only while that list is unchanged, or null.
const AppVersion* App::Version(const std::string& id) const {
  for (const auto& v : Versions) {
    if (v.ID == id) return &v;
  }
  return nullptr;
}

const DriverVersion* DriverPack::Version(const std::string& id) const {
  for (const auto& v : Versions) {
    if (v.ID == id) return &v;
  }
  return nullptr;
}

bool Deployment::Active() const {
  using enum DeploymentStatus;
  return Status == kReady || Status == kRunning || Status == kWaiting || Status == kFirstboot;
}

// The index must match first. A serial reported by the disk then decides alone; size counts only
// when that serial is blank, and a size of 0 never matches.
bool ConfirmedDisk::Names(const Disk& d) const {
  if (Index != d.Index) return false;
  std::string_view serial = TrimSpace(d.Serial);
  if (!serial.empty()) return TrimSpace(Serial) == serial;
  return SizeBytes > 0 && SizeBytes == d.SizeBytes;
}

}  // namespace olvenk::model
