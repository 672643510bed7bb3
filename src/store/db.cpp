// DB lifecycle, the flusher and the state of the last flush.
#include "store/db.h"

#include <chrono>

#include <fmt/core.h>

#include "platform/files.h"
#include "store/messages.h"

namespace olvenk::store {

// Runs the registered flush functions, either on a background beat or when called, and remembers
// how the last run ended. Flush copies the list under mu_, then runs the copy holding only
// flushing_, so registration never waits for disk work while flushes run one at a time.
// recordFlush stores the outcome for LastFlush and Writable and calls the hook when success and
// failure swap. Where both locks are needed, flushing_ is taken before mu_.
const ErrorTag kNotFound{"not found"};
const ErrorTag kDataFolderFull{"data folder full"};
const ErrorTag kCannotSave{"records cannot be saved"};

Result<std::unique_ptr<DB>> DB::Open(std::string dir, std::chrono::milliseconds flushEvery) {
  if (auto st = platform::MkdirAll(dir, 0750); !st) return std::unexpected(st.error());
  std::unique_ptr<DB> db(new DB(std::move(dir)));
  // The thread keeps the raw pointer, which stays valid when the unique_ptr is moved to the
  // caller; the destructor joins the thread through Close before the members go.
  if (flushEvery.count() > 0) db->flusher_ = std::thread([d = db.get(), flushEvery] { d->loop(flushEvery); });
  return db;
}

DB::~DB() {
  IgnoreError(Close(), "the last flush's outcome reaches OnFlushState; Close reports it to callers that ask");
}

void DB::OnFlushState(std::function<void(const Status&)> fn) {
  std::lock_guard lk(mu_);
  onFlushState_ = std::move(fn);
}

void DB::OnWarning(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  onWarning_ = std::move(fn);
}

int DB::RegisterFlush(std::function<Status()> fn) {
  std::lock_guard lk(mu_);
  flushes_.emplace_back(++nextKey_, std::move(fn));
  return nextKey_;
}

void DB::UnregisterFlush(int key) {
  // Holding flushing_ means fn is not running and will not run again once this returns, so its
  // owner may then be destroyed. A flush function must not call this, as its own thread already
  // holds flushing_.
  std::lock_guard running(flushing_);
  std::lock_guard lk(mu_);
  std::erase_if(flushes_, [key](const auto& f) { return f.first == key; });
}

void DB::Warn(const std::string& text) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lk(mu_);
    fn = onWarning_;
  }
  if (fn) fn(text);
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
  recordFlush(first);
  return first;
}

void DB::recordFlush(const Status& st) {
  bool turned;
  {
    std::lock_guard lk(stateMu_);
    // lastFlush_ starts as success, so a first good flush is silent and a first failed one is
    // reported.
    turned = static_cast<bool>(lastFlush_) != static_cast<bool>(st);
    lastFlush_ = st;
    failing_ = !st;
  }
  if (!turned) return;
  std::function<void(const Status&)> fn;
  {
    std::lock_guard lk(mu_);
    fn = onFlushState_;
  }
  if (fn) fn(st);
}

Status DB::LastFlush() const {
  std::lock_guard lk(stateMu_);
  return lastFlush_;
}

Status DB::Writable() const {
  if (!failing_) return {};
  auto last = LastFlush();
  // A good flush can land between the two reads, and then there is no error to take.
  if (last) return {};
  const Error& cause = last.error();
  if (platform::IsNoSpace(cause)) return Fail(Error(msg::kDataFolderFull, cause.SysErrno(), &kDataFolderFull));
  return Fail(Error(fmt::format(fmt::runtime(msg::kCannotSave), cause.Message()), cause.SysErrno(), &kCannotSave));
}

Status DB::Close() {
  {
    // Set under the mutex so that loop cannot miss the wake-up between testing stop_ and going to
    // sleep.
    std::lock_guard lk(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (flusher_.joinable()) {
    flusher_.join();
  } else {
    IgnoreError(Flush(), "its outcome is the one LastFlush returns");
  }
  return LastFlush();
}

void DB::loop(std::chrono::milliseconds every) {
  // A fixed beat: the next tick is due a whole period after the last one was due, however long
  // the flush took; ticks missed by a slow flush are skipped, not made up in a burst.
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now() + every;
  std::unique_lock lk(stopMu_);
  for (;;) {
    if (stopCv_.wait_until(lk, due, [&] { return stop_; })) break;
    lk.unlock();
    IgnoreError(Flush(), "failures stay dirty and are retried next tick");
    const auto now = Clock::now();
    due += every;
    // With a 400 ms period, a tick due at 1000 whose flush ends at 2300 gives due = 1400, then
    // adds 900 / 400 * 400 + 400 = 1200, so the next tick is at 2600.
    if (due <= now) due += (now - due) / every * every + every;
    lk.lock();
  }
  lk.unlock();
  IgnoreError(Flush(), "its outcome is the one Close returns through LastFlush");
}

}  // namespace olvenk::store
