// Synchronisation helpers: a wait group with a bounded wait and a one-shot signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace olvenk {

// Counts running flows; Wait returns when the count reaches zero or the time is up.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  // True when every flow ended within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout);
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// An event that is closed once; waiters wake when it is closed.
class Signal {
 public:
  void Close();
  bool Closed();
  void Wait();
  // True when closed within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// Sleeps for d or until stop is requested; false when stopped.
bool SleepFor(std::stop_token stop, std::chrono::nanoseconds d);

}  // namespace olvenk
