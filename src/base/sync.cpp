// WaitGroup, Signal and interruptible sleep.
#include "base/sync.h"

#include <cassert>

namespace olvenk {

// Call this before the flow starts. If the flow adds itself, a waiter may see zero first and
// return early.
void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lk(mu_);
  assert(count_ > 0 && "WaitGroup::Done without Add");
  // Notifying under the lock keeps a waiter from returning, and perhaps destroying the group,
  // before notify_all has finished.
  if (--count_ == 0) cv_.notify_all();
}

bool WaitGroup::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return count_ == 0; });
}

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ == 0; });
}

void Signal::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Signal::Closed() {
  std::lock_guard lk(mu_);
  return closed_;
}

void Signal::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_; });
}

bool Signal::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return closed_; });
}

bool SleepFor(std::stop_token stop, std::chrono::nanoseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // Nothing notifies this private cv and the predicate stays false, so only the time or a stop
  // ends the wait; stop_requested then tells which.
  return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace olvenk
