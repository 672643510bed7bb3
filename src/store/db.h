// DB: the record folder, its collections' flush functions, the 400 ms background flusher and the
// state of the last flush.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
#include "store/limits.h"

namespace olvenk::store {

// The shared "not found" error of Get, Update and Delete.
extern const ErrorTag kNotFound;
inline Error ErrNotFound() { return Error::Tagged(kNotFound); }
// A change refused because the last flush failed: kDataFolderFull when the volume is full,
// kCannotSave for any other write failure.
extern const ErrorTag kDataFolderFull;
extern const ErrorTag kCannotSave;

class DB {
 public:
  // Creates dir (mode 0750) and starts the flusher, which writes changed collections on a fixed
  // beat of flushEvery from its start (zero: no background flusher; Flush and Close still write).
  static Result<std::unique_ptr<DB>> Open(std::string dir, std::chrono::milliseconds flushEvery = kFlushEvery);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  const std::string& Dir() const { return dir_; }
  // Called when the outcome of flushing changes: with the error at the first failed flush after
  // a good one, with success at the first good flush after failures. It runs in the flushing
  // thread while other flushes wait, so it must not flush.
  void OnFlushState(std::function<void(const Status&)> fn);
  // Called with the text of every warning of the store (a stored value that did not load).
  void OnWarning(std::function<void(const std::string&)> fn);

  // Writes every changed collection; all are tried, the first error is returned. Failed
  // collections stay changed and are tried again by the next flush.
  Status Flush();
  // The error of the last flush while it failed; success after a good one (or before any).
  Status LastFlush() const;
  // Success while the last flush succeeded; otherwise the refusal that collections which refuse
  // changes give (kDataFolderFull or kCannotSave).
  Status Writable() const;
  // Stops the flusher after one last flush and returns the state it left (LastFlush).
  // Idempotent.
  Status Close();

  // For collections: registration (the returned key unregisters; unregistering waits for a
  // flush in progress) and warnings.
  int RegisterFlush(std::function<Status()> fn);
  void UnregisterFlush(int key);
  void Warn(const std::string& text);

 private:
  explicit DB(std::string dir) : dir_(std::move(dir)) {}
  void loop(std::chrono::milliseconds every);
  void recordFlush(const Status& st);

  std::string dir_;
  mutable std::mutex mu_;  // guards the lists and hooks below
  std::vector<std::pair<int, std::function<Status()>>> flushes_;
  int nextKey_ = 0;
  std::function<void(const Status&)> onFlushState_;
  std::function<void(const std::string&)> onWarning_;
  std::mutex flushing_;  // held while flush functions run
  mutable std::mutex stateMu_;
  Status lastFlush_;
  std::atomic<bool> failing_{false};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread flusher_;
};

// Atomic file replacement, kept under the store's names for its callers.
using platform::WriteAtomic;
using platform::WriteAtomicWith;

}  // namespace olvenk::store
