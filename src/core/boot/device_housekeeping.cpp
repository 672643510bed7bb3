// The cap and the age limit on devices that no deployment used.
#include "core/boot/device_housekeeping.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/boot/limits.h"

namespace olvenk::core {

int PruneDevices(App& app, bool expire) {
  const Time cutoff = app.Now().Add(-kUndeployedDeviceMaxAge);
  struct Seen {
    Time last;
    std::string id;
  };
  std::vector<Seen> undeployed;
  std::set<std::string> gone;
  // One pass that copies only (last seen, ID) pairs: this runs after every new device.
  (void)app.Devices->First([&](const model::Device& d) {
    if (!d.LastDeploymentID.empty()) return false;
    if (expire && d.LastSeen.Before(cutoff)) {
      gone.insert(d.ID);
    } else {
      undeployed.push_back({d.LastSeen, d.ID});
    }
    return false;
  });
  if (undeployed.size() > kUndeployedDeviceKeep) {
    auto keepEnd = undeployed.begin() + static_cast<std::ptrdiff_t>(kUndeployedDeviceKeep);
    std::nth_element(undeployed.begin(), keepEnd, undeployed.end(),
                     [](const Seen& a, const Seen& b) { return a.last.After(b.last); });
    for (auto it = keepEnd; it != undeployed.end(); ++it) gone.insert(it->id);
  }
  if (gone.empty()) return 0;
  // A device that got a deployment meanwhile stays.
  int n = app.Devices->DeleteWhere(
      [&](const model::Device& d) { return d.LastDeploymentID.empty() && gone.contains(d.ID); });
  if (n > 0) app.Events->Publish(model::EventKind::kDevice, "");
  return n;
}

}  // namespace olvenk::core
