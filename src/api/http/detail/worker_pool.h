// WorkerPool: the threads that run handlers, grown when jobs wait, up to a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace olvenk::http::detail {

// Runs jobs on at least minThreads threads. When a job has waited growDelay with every thread
// busy (handlers blocked on uploads or locks), another thread starts, up to maxThreads, so a few
// blocking handlers never hold up the rest; growing only after a wait keeps a burst of quick
// requests from starting threads that would only contend. Extra threads leave after being idle
// for idleTime.
class WorkerPool {
 public:
  WorkerPool(int minThreads, int maxThreads, std::chrono::milliseconds idleTime,
             std::chrono::microseconds growDelay = std::chrono::milliseconds(2));
  // Waits for queued and running jobs, then for every thread to leave.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::move_only_function<void()> job);

 private:
  using Clock = std::chrono::steady_clock;
  void loop();
  void watch();
  void spawnLocked();

  std::mutex mu_;
  std::condition_variable cv_, exited_, watchCv_;
  std::deque<std::pair<Clock::time_point, std::move_only_function<void()>>> jobs_;
  int threads_ = 0, idle_ = 0;
  int min_, max_;
  std::chrono::milliseconds idleTime_;
  std::chrono::microseconds growDelay_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace olvenk::http::detail
