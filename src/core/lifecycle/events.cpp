// Hub and subscriber queues.
#include "core/lifecycle/events.h"

#include "platform/clock.h"

namespace olvenk::core {

// Passes events from publishers to subscribers through one bounded queue per subscriber. Publish
// builds a single shared event and offers it to each queue; readers take copies out with Next or
// TryNext. Each queue has its own mutex, and the hub's mutex guards the set of queues and is taken
// before a queue's.
std::optional<Event> Subscription::Next(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lk(mu_);
  if (q_.empty() && !closed_) {
    ++waiters_;
    cv_.wait_for(lk, stop, timeout, [&] { return !q_.empty() || closed_; });
    --waiters_;
  }
  // Tests the queue, not closed_, so events queued before a close are still delivered.
  if (q_.empty()) return std::nullopt;
  Event e = *q_.front();
  q_.pop_front();
  return e;
}

std::optional<Event> Subscription::TryNext() {
  std::lock_guard lk(mu_);
  if (q_.empty()) return std::nullopt;
  Event e = *q_.front();
  q_.pop_front();
  return e;
}

void Subscription::SetWake(std::function<void()> wake) {
  std::lock_guard lk(mu_);
  wake_ = std::move(wake);
}

bool Subscription::Closed() {
  std::lock_guard lk(mu_);
  return closed_;
}

bool Subscription::offer(const std::shared_ptr<const Event>& e) {
  bool wake;
  std::function<void()> callback;
  {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= kCapacity) return false;
    q_.push_back(e);
    wake = waiters_ > 0;
    callback = wake_;
  }
  if (wake) cv_.notify_one();
  // Called after mu_ is released, so the callback may call TryNext on this queue without
  // deadlocking.
  if (callback) callback();
  return true;
}

void Subscription::close() {
  std::function<void()> callback;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    callback = wake_;
  }
  cv_.notify_all();
  if (callback) callback();
}

std::pair<std::shared_ptr<Subscription>, std::function<void()>> Hub::Subscribe() {
  auto sub = std::make_shared<Subscription>();
  {
    std::lock_guard lk(mu_);
    subs_.insert(sub);
  }
  // A weak pointer keeps the cancel function from prolonging the queue's life.
  std::weak_ptr<Subscription> weak = sub;
  auto cancel = [this, weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lk(mu_);
    if (subs_.erase(s) > 0) s->close();
  };
  return {sub, cancel};
}

void Hub::Publish(model::EventKind kind, std::string id, std::string dataJSON) {
  auto e = std::make_shared<const Event>(
      Event{std::string(model::Text(kind)), std::move(id), clock_.Now(), {std::move(dataJSON)}});
  // Held during the offers, so a wake callback must not call back into the hub.
  std::lock_guard lk(mu_);
  for (const auto& s : subs_) s->offer(e);
}

std::size_t Hub::Subscribers() {
  std::lock_guard lk(mu_);
  return subs_.size();
}

}  // namespace olvenk::core
