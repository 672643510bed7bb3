// The answer policy of the Secure Boot path.
#include "core/boot_answers.h"

#include "boot/dhcp/secure_boot_policy.h"
#include "core/app.h"
#include "core/boot_config.h"

namespace olvenk::core {
namespace {

// Answers the responder by asking SecureBootImage anew on each call and passing on the image's ID,
// or nothing when there is no image.
class AppPolicy : public dhcp::SecureBootPolicy {
 public:
  explicit AppPolicy(App& app) : app_(app) {}

  std::optional<std::string> LoaderImage() override {
    auto image = SecureBootImage(app_);
    if (!image) return std::nullopt;
    return image->ID;
  }

 private:
  // Held by reference, so the App must outlive the shared policy made from it.
  App& app_;
};

}  // namespace

std::shared_ptr<dhcp::SecureBootPolicy> NewSecureBootPolicy(App& app) { return std::make_shared<AppPolicy>(app); }

}  // namespace olvenk::core
