// DB: the record folder, its collections' flush functions, and the 400 ms background flusher.
#pragma once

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

namespace olvenk::store {

// The shared "not found" error of Get, Update and Delete.
extern const ErrorTag kNotFound;
inline Error ErrNotFound() { return Error::Tagged(kNotFound); }

class DB {
 public:
  // Creates dir (mode 0750) and starts the flusher, which writes changed collections every
  // flushEvery (zero: no background flusher; Flush and Close still write).
  static Result<std::unique_ptr<DB>> Open(std::string dir,
                                          std::chrono::milliseconds flushEvery = std::chrono::milliseconds(400));
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  const std::string& Dir() const { return dir_; }
  // Called with a collection's name, in a new thread, after every change.
  void OnWrite(std::function<void(const std::string&)> fn);
  // Writes every changed collection; all are tried, the first error is returned.
  Status Flush();
  // Stops the flusher after one last flush. Idempotent.
  void Close();

  // For collections: registration (the returned key unregisters; unregistering waits for a
  // flush in progress) and change notification.
  int registerFlush(std::function<Status()> fn);
  void unregisterFlush(int key);
  void changed(const std::string& name);

 private:
  explicit DB(std::string dir) : dir_(std::move(dir)) {}
  void loop(std::chrono::milliseconds every);

  std::string dir_;
  std::mutex mu_;
  std::vector<std::pair<int, std::function<Status()>>> flushes_;
  int nextKey_ = 0;
  std::mutex flushing_;  // held while flush functions run
  std::function<void(const std::string&)> onWrite_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread flusher_;
};

// Atomic file replacement, kept under the store's names for its callers.
using platform::WriteAtomic;
using platform::WriteAtomicWith;

}  // namespace olvenk::store
