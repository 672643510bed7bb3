// Keeping the device table small: devices no deployment used are capped and expire.
#pragma once

namespace olvenk::core {

class App;

// Removes devices without a deployment beyond the newest kUndeployedDeviceKeep (by last seen);
// with expire, also those last seen more than kUndeployedDeviceMaxAge ago. Publishes one
// "device" event when any went; returns how many went.
int PruneDevices(App& app, bool expire);

}  // namespace olvenk::core
