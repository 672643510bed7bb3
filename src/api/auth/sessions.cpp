// Session table.
#include "api/auth/sessions.h"

#include "store/ids.h"

namespace olvenk::auth {

// Keeps a map from token to expiry time, guarded by one mutex; expired entries leave it when
// presented, removed or cleared.
std::string Sessions::Create(const Time& now) {
  std::string token = store::NewToken();
  std::lock_guard lk(mu_);
  expiry_[token] = now.Add(kSessionLife);
  return token;
}

bool Sessions::Valid(const std::string& token, const Time& now) {
  std::lock_guard lk(mu_);
  auto it = expiry_.find(token);
  if (it == expiry_.end()) return false;
  // A token is still valid at the exact instant of its expiry.
  if (!it->second.Before(now)) return true;
  expiry_.erase(it);
  return false;
}

void Sessions::Remove(const std::string& token) {
  std::lock_guard lk(mu_);
  expiry_.erase(token);
}

void Sessions::Clear() {
  std::lock_guard lk(mu_);
  expiry_.clear();
}

}  // namespace olvenk::auth
