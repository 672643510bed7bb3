// Build: an installation recipe (image, edition, applications, scripts, tweaks, drivers).
#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

struct Script {
  std::string Name;
  std::string Phase;
  std::string Body;
  bool operator==(const Script&) const = default;
};

// Windows settings switches; an inheriting build can switch one on but not off.
struct Tweaks {
  bool RemoveConsumerApps = false;
  bool DisableConsumerFeatures = false;
  bool HighPerformancePower = false;
  bool EnableNetFx3 = false;
  bool DisableFastStartup = false;
  bool EnableRDP = false;
  bool EnableBitLocker = false;
  bool operator==(const Tweaks&) const = default;
};

struct Build : Base {
  std::string Name;
  std::string Description;
  std::string ClientID;
  std::string ParentID;
  std::string ImageID;
  std::int64_t EditionIndex = 0;
  std::vector<std::string> Apps;
  std::vector<std::string> RemoveApps;
  std::vector<Script> Scripts;
  std::string Ring;
  std::string Drivers;
  bool WaitDrivers = false;
  model::Tweaks Tweaks;
  std::string Finish;
  std::int64_t DiskIndex = 0;
  Time Created;
  Time Updated;
  bool operator==(const Build&) const = default;
};

}  // namespace olvenk::model
