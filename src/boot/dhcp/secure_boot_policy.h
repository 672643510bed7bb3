// SecureBootPolicy: what the application decides for the Secure Boot path, asked by the responder.
#pragma once

#include <optional>
#include <string>

namespace olvenk::dhcp {

// Asked only for UEFI x64 PXE firmware (not iPXE) while the configuration turns the path on, from
// the listener flows (possibly two at once), without the responder's lock held.
class SecureBootPolicy {
 public:
  virtual ~SecureBootPolicy() = default;
  // The image whose Windows boot manager such a machine is offered, or nullopt when no image can
  // serve the path now (the machine then gets iPXE, as without the path).
  virtual std::optional<std::string> LoaderImage() = 0;
};

}  // namespace olvenk::dhcp
