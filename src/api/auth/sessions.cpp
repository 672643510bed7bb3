// Session table and sign-in throttle.
#include "api/auth/sessions.h"

#include "store/ids.h"

namespace olvenk::auth {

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

std::shared_ptr<Throttle::Attempts> Throttle::get(const std::string& ip) {
  std::lock_guard lk(mu_);
  auto& a = attempts_[ip];
  if (!a) a = std::make_shared<Attempts>();
  return a;
}

std::optional<std::chrono::nanoseconds> Throttle::Locked(const std::string& ip, const Time& now) {
  auto a = get(ip);
  std::lock_guard lk(a->mu);
  if (now.Before(a->until)) return a->until.Sub(now);
  return std::nullopt;
}

void Throttle::Failed(const std::string& ip, const Time& now) {
  auto a = get(ip);
  std::lock_guard lk(a->mu);
  ++a->count;
  if (a->count >= 5) a->until = now.Add(std::chrono::minutes(a->count - 4));
}

void Throttle::Succeeded(const std::string& ip) {
  auto a = get(ip);
  std::lock_guard lk(a->mu);
  a->count = 0;
}

std::string RoundedWait(std::chrono::nanoseconds left) {
  auto secs = (left + std::chrono::milliseconds(500)) / std::chrono::seconds(1);
  return FormatDuration(std::chrono::seconds(secs));
}

}  // namespace olvenk::auth
