// The sign-in throttle.
#include "api/auth/throttle.h"

#include <algorithm>

#include "api/auth/limits.h"

namespace olvenk::auth {

using std::chrono::nanoseconds;

// Limits sign-in attempts by a lock per address and a token bucket shared by all. Begin hands out
// an Attempt that counts as pending until it fails, succeeds or is destroyed; only a failure keeps
// its token spent. Where both mutexes are held, the address's is taken before the table's.
std::shared_ptr<Throttle::Address> Throttle::get(const std::string& ip) {
  std::lock_guard lk(mu_);
  auto& a = addresses_[ip];
  if (!a) a = std::make_shared<Address>();
  return a;
}

nanoseconds Throttle::take(const Time& now) {
  std::lock_guard lk(mu_);
  const double step = std::chrono::duration<double>(limits::kGlobalRefill).count();
  // A negative count marks a bucket not yet used, which starts full.
  if (tokens_ < 0) {
    tokens_ = limits::kGlobalBurst;
  } else if (now.After(refilled_)) {
    double elapsed = std::chrono::duration<double>(now.Sub(refilled_)).count();
    tokens_ = std::min<double>(limits::kGlobalBurst, tokens_ + elapsed / step);
  }
  // Never moves back, so a clock set back earns no tokens twice.
  refilled_ = now.After(refilled_) ? now : refilled_;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return nanoseconds(0);
  }
  // Time until one whole token exists: with 0.4 left, 0.6 of 3 seconds is 1.8 seconds.
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>((1 - tokens_) * step));
}

void Throttle::refund() {
  std::lock_guard lk(mu_);
  tokens_ = std::min<double>(limits::kGlobalBurst, tokens_ + 1);
}

std::expected<Throttle::Attempt, nanoseconds> Throttle::Begin(const std::string& ip, const Time& now) {
  auto a = get(ip);
  std::lock_guard lk(a->mu);
  if (now.Before(a->until)) return std::unexpected(a->until.Sub(now));
  // If every attempt under way failed, this one would come after the lock they set.
  int failing = a->count + a->pending;
  // With 3 failures and 2 pending, failing is 5, so the caller is told to wait one minute.
  if (a->pending > 0 && failing > limits::kFreeFailures) {
    return std::unexpected(nanoseconds(limits::kLockStep * (failing - limits::kFreeFailures)));
  }
  if (auto wait = take(now); wait > nanoseconds(0)) return std::unexpected(wait);
  ++a->pending;
  return Attempt(this, a);
}

// The moved-from object's pointer becomes null, so its destructor ends nothing.
Throttle::Attempt::Attempt(Attempt&& o) noexcept : t_(o.t_), a_(std::move(o.a_)) {}

Throttle::Attempt::~Attempt() { end(true); }

void Throttle::Attempt::end(bool refund) {
  if (!a_) return;
  {
    std::lock_guard lk(a_->mu);
    --a_->pending;
  }
  if (refund) t_->refund();
  a_.reset();
}

void Throttle::Attempt::Failed(const Time& now) {
  if (!a_) return;
  {
    std::lock_guard lk(a_->mu);
    ++a_->count;
    if (a_->count > limits::kFreeFailures) a_->until = now.Add(limits::kLockStep * (a_->count - limits::kFreeFailures));
  }
  end(false);
}

void Throttle::Attempt::Succeeded() {
  if (!a_) return;
  {
    std::lock_guard lk(a_->mu);
    a_->count = 0;
  }
  end(true);
}

std::string RoundedWait(nanoseconds left) {
  // Rounds to the nearest second: 1.6 seconds becomes 2.
  auto secs = (left + std::chrono::milliseconds(500)) / std::chrono::seconds(1);
  return FormatDuration(std::chrono::seconds(secs));
}

}  // namespace olvenk::auth
