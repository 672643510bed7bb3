// Who the DHCP responder answers on the Secure Boot path (the machines with something to do on
// the network), and the technician's "network boot next time".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/device.h"
#include "model/overview.h"

namespace olvenk::dhcp {
class SecureBootPolicy;
}

namespace olvenk::core {

class App;

// Why a machine is answered on the Secure Boot path; None: it is not, and boots its disk.
enum class BootAnswer { kNone, kNextBoot, kDeployment, kPrestage, kBatch, kNewMachine };
// "next", "deployment", "prestage", "batch", "new"; "" for None.
std::string_view BootAnswerKey(BootAnswer a);

// What the machine with this MAC text has to do on the network, from the records, first match:
// "network boot next time" set on its device; an active deployment that has not passed its
// "setup" step (a later one boots the installed Windows); a pre-stage that matches it (by serial
// or MAC, by MAC alone for a machine never seen); an open counted batch, which takes machines
// that are not imaged already (never seen, or whose last deployment neither finished nor passed
// setup); a machine never seen while "Answer new machines" is on. Reads only.
BootAnswer BootAnswerFor(App& app, const std::string& mac);

// The responder's policy: the image of the Secure Boot path, and BootAnswerFor, using up "network
// boot next time" when that is what lets the machine in.
std::shared_ptr<dhcp::SecureBootPolicy> NewSecureBootPolicy(App& app);

// What the device page shows of the machine's next network boot (the answer as BootAnswerKey).
model::DeviceNetworkBoot NetworkBootOf(App& app, const model::Device& d);

// For the bench: which of these devices the responder will answer, by device ID (BootAnswerKey;
// no answers while the path is off); unknown IDs are left out.
model::BenchNetworkBoot BenchNetworkBootOf(App& app, const std::vector<std::string>& deviceIDs);

// Sets or clears "network boot next time" on a device and publishes "device". Fails with the
// store's not-found error for an unknown ID.
Result<model::Device> SetNetworkBootNext(App& app, const std::string& deviceID, bool on);

}  // namespace olvenk::core
