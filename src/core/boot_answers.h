// Who the DHCP responder answers on the Secure Boot path, and with which image.
#pragma once

#include <memory>

namespace olvenk::dhcp {
class SecureBootPolicy;
}

namespace olvenk::core {

class App;

// The responder's policy: the image of the Secure Boot path (SecureBootImage).
std::shared_ptr<dhcp::SecureBootPolicy> NewSecureBootPolicy(App& app);

}  // namespace olvenk::core
