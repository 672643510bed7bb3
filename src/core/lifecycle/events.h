// Hub: fans every change out to subscribers (the live event stream) without ever blocking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "base/time.h"
#include "model/event.h"
#include "model/states.h"

namespace olvenk::platform {
class Clock;
}

namespace olvenk::core {

using model::Event;

// One subscriber's bounded queue (64 events). Full queues drop new events.
class Subscription {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Waits up to timeout for the next event; nullopt on time-out, stop or close.
  std::optional<Event> Next(std::chrono::milliseconds timeout, std::stop_token stop = {});
  // The next event if one is queued, without waiting.
  std::optional<Event> TryNext();
  // Called (from the publisher's thread) whenever an event is queued; lets a non-blocking reader
  // such as the event-stream writer wake up. Must not block.
  void SetWake(std::function<void()> wake);
  bool Closed();

 private:
  friend class Hub;
  bool offer(const std::shared_ptr<const Event>& e);  // false when full or closed
  void close();

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<const Event>> q_;  // one event object shared by every queue
  int waiters_ = 0;                             // readers blocked in Next; a publisher wakes only those
  std::function<void()> wake_;
  bool closed_ = false;
};

class Hub {
 public:
  explicit Hub(const platform::Clock& clock) : clock_(clock) {}

  // A new queue and the function that removes and closes it (only the first call acts).
  std::pair<std::shared_ptr<Subscription>, std::function<void()>> Subscribe();
  // Stamps the time and offers the event to every queue without waiting.
  void Publish(model::EventKind kind, std::string id = {}, std::string dataJSON = {});
  std::size_t Subscribers();

 private:
  const platform::Clock& clock_;
  std::mutex mu_;
  std::set<std::shared_ptr<Subscription>> subs_;
};

}  // namespace olvenk::core
