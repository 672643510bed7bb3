// WorkerPool: worker threads that grow when jobs wait.
#include "api/http/detail/worker_pool.h"

namespace olvenk::http::detail {

WorkerPool::WorkerPool(int minThreads, int maxThreads, std::chrono::milliseconds idleTime,
                       std::chrono::microseconds growDelay)
    : min_(minThreads < 1 ? 1 : minThreads),
      max_(maxThreads < min_ ? min_ : maxThreads),
      idleTime_(idleTime),
      growDelay_(growDelay) {
  watcher_ = std::thread([this] { watch(); });
}

WorkerPool::~WorkerPool() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  watchCv_.notify_all();
  lk.unlock();
  watcher_.join();
  lk.lock();
  exited_.wait(lk, [&] { return threads_ == 0; });
}

void WorkerPool::spawnLocked() {
  threads_++;
  // Detached: the destructor waits on threads_ instead of joining, so a thread may retire on
  // its own when idle.
  std::thread([this] { loop(); }).detach();
}

void WorkerPool::Submit(std::move_only_function<void()> job) {
  std::lock_guard lk(mu_);
  jobs_.emplace_back(Clock::now(), std::move(job));
  if (idle_ >= static_cast<int>(jobs_.size())) {
    cv_.notify_one();
  } else if (threads_ < min_) {
    spawnLocked();
  } else {
    watchCv_.notify_one();
  }
}

void WorkerPool::watch() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    watchCv_.wait(lk, [&] { return stopping_ || (!jobs_.empty() && idle_ == 0); });
    if (stopping_) break;
    auto due = jobs_.front().first + growDelay_;
    if (Clock::now() < due) {
      watchCv_.wait_until(lk, due);
      continue;
    }
    if (threads_ < max_) {
      spawnLocked();
    }
    // Give the new (or a finishing) thread time to take the job before looking again.
    watchCv_.wait_for(lk, growDelay_);
  }
}

void WorkerPool::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front().second);
      jobs_.pop_front();
      lk.unlock();
      job();
      job = nullptr;
      lk.lock();
      continue;
    }
    if (stopping_) break;
    idle_++;
    bool woke = cv_.wait_for(lk, idleTime_, [&] { return !jobs_.empty() || stopping_; });
    idle_--;
    if (!woke && threads_ > min_) break;
  }
  threads_--;
  if (threads_ == 0) exited_.notify_all();
}

}  // namespace olvenk::http::detail
