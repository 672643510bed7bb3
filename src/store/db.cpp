// DB lifecycle and the flusher.
#include "store/db.h"

#include <chrono>

#include "platform/files.h"

namespace olvenk::store {

const ErrorTag kNotFound{"not found"};

Result<std::unique_ptr<DB>> DB::Open(std::string dir, std::chrono::milliseconds flushEvery) {
  if (auto st = platform::MkdirAll(dir, 0750); !st) return std::unexpected(st.error());
  std::unique_ptr<DB> db(new DB(std::move(dir)));
  if (flushEvery.count() > 0) db->flusher_ = std::thread([d = db.get(), flushEvery] { d->loop(flushEvery); });
  return db;
}

DB::~DB() { Close(); }

void DB::OnWrite(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  onWrite_ = std::move(fn);
}

int DB::registerFlush(std::function<Status()> fn) {
  std::lock_guard lk(mu_);
  flushes_.emplace_back(++nextKey_, std::move(fn));
  return nextKey_;
}

void DB::unregisterFlush(int key) {
  std::lock_guard running(flushing_);
  std::lock_guard lk(mu_);
  std::erase_if(flushes_, [key](const auto& f) { return f.first == key; });
}

void DB::changed(const std::string& name) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lk(mu_);
    fn = onWrite_;
  }
  if (fn) std::thread([fn, name] { fn(name); }).detach();
}

Status DB::Flush() {
  std::lock_guard running(flushing_);
  std::vector<std::pair<int, std::function<Status()>>> fns;
  {
    std::lock_guard lk(mu_);
    fns = flushes_;
  }
  Status first;
  for (auto& [key, f] : fns) {
    auto st = f();
    if (!st && first) first = st;
  }
  return first;
}

void DB::Close() {
  {
    std::lock_guard lk(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (flusher_.joinable()) {
    flusher_.join();
  } else {
    (void)Flush();
  }
}

void DB::loop(std::chrono::milliseconds every) {
  std::unique_lock lk(stopMu_);
  for (;;) {
    if (stopCv_.wait_for(lk, every, [&] { return stop_; })) break;
    lk.unlock();
    (void)Flush();  // failures stay dirty and are retried next tick
    lk.lock();
  }
  lk.unlock();
  (void)Flush();
}

}  // namespace olvenk::store
