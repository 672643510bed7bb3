// The Secure Boot evidence table.
#include "core/secure_boot.h"

#include "core/limits.h"

namespace olvenk::core {

// Keeps two bounded tables, loader offers by MAC and boot.wim transfers by address, and vouches
// for a machine only when both hold a recent record. Each table pairs a list with a map of
// iterators into it, so both must change together. Tables do not lock; the public methods hold mu_
// around their calls.
void SecureBootEvidence::Table::Record(const std::string& key, Time at) {
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    order_.erase(it->second);
    byKey_.erase(it);
  }
  order_.push_back({key, at});
  byKey_[key] = std::prev(order_.end());
  while (order_.size() > kSecureBootEvidenceCap) {
    // The map entry goes first, because its key is read from the node that pop_front destroys.
    byKey_.erase(order_.front().key);
    order_.pop_front();
  }
}

bool SecureBootEvidence::Table::Recent(const std::string& key, Time now) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  const Time at = it->second->at;
  // A record dated after now does not count; one exactly as old as the limit still does.
  return !at.After(now) && now.Sub(at) <= kSecureBootEvidenceLife;
}

void SecureBootEvidence::LoaderOffered(const std::string& mac, Time at) {
  std::lock_guard lk(mu_);
  offers_.Record(mac, at);
}

void SecureBootEvidence::BootWimServed(const std::string& ip, const std::string& /*imageID*/, Time at) {
  std::lock_guard lk(mu_);
  served_.Record(ip, at);
}

bool SecureBootEvidence::Vouches(const std::string& mac, const std::string& ip, Time now) const {
  if (mac.empty() || ip.empty()) return false;
  std::lock_guard lk(mu_);
  return offers_.Recent(mac, now) && served_.Recent(ip, now);
}

}  // namespace olvenk::core
