// The boot session table.
#include "core/boot/boot_sessions.h"

#include "secret/box.h"
#include "store/ids.h"

namespace olvenk::core {

// Keeps sessions in one map under mu_, keyed by the token's digest, so the plain token exists only
// with its holder.
std::string BootSessions::Create(const std::string& mac, const Time& now) {
  std::string token = store::NewToken();
  std::lock_guard lk(mu_);
  byDigest_[secret::HashToken(token)] = BootSession{mac, now.Add(kBootSessionLife)};
  std::erase_if(byDigest_, [&](const auto& kv) { return kv.second.Expires.Before(now); });
  return token;
}

std::optional<BootSession> BootSessions::Find(const std::string& token, const Time& now) {
  std::lock_guard lk(mu_);
  auto it = byDigest_.find(secret::HashToken(token));
  // An expired session counts as unknown here but stays in the map until the next Create sweeps
  // it.
  if (it == byDigest_.end() || it->second.Expires.Before(now)) return std::nullopt;
  return it->second;
}

}  // namespace olvenk::core
