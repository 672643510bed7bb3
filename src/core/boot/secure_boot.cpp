// The Secure Boot evidence table.
#include "core/boot/secure_boot.h"

#include "core/boot/limits.h"

namespace olvenk::core {
namespace {

// Whether t lies within the evidence life before now.
bool recent(const Time* t, Time now) { return t && !t->After(now) && now.Sub(*t) <= kSecureBootEvidenceLife; }

}  // namespace

SecureBootEvidence::SecureBootEvidence() : offers_(kSecureBootEvidenceCap), served_(kSecureBootEvidenceCap) {}

void SecureBootEvidence::LoaderOffered(const std::string& mac, Time at) {
  std::lock_guard lk(mu_);
  offers_.Put(mac, at);
}

void SecureBootEvidence::BootWimServed(const std::string& ip, const std::string& /*imageID*/, Time at) {
  std::lock_guard lk(mu_);
  served_.Put(ip, at);
}

bool SecureBootEvidence::Vouches(const std::string& mac, const std::string& ip, Time now) const {
  if (mac.empty() || ip.empty()) return false;
  std::lock_guard lk(mu_);
  return recent(offers_.Find(mac), now) && recent(served_.Find(ip), now);
}

}  // namespace olvenk::core
