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
  // Called with the text of every warning of the store (a stored value that did not load).
  void OnWarning(std::function<void(const std::string&)> fn);
  // Writes every changed collection; all are tried, the first error is returned.
  Status Flush();
  // Stops the flusher after one last flush. Idempotent.
  void Close();

  // For collections: registration (the returned key unregisters; unregistering waits for a
  // flush in progress), change notification and warnings.
  int registerFlush(std::function<Status()> fn);
  void unregisterFlush(int key);
  void changed(const std::string& name);
  void warn(const std::string& text);

 private:
  explicit DB(std::string dir) : dir_(std::move(dir)) {}
  void loop(std::chrono::milliseconds every);

  std::string dir_;
  std::mutex mu_;
  std::vector<std::pair<int, std::function<Status()>>> flushes_;
  int nextKey_ = 0;
  std::mutex flushing_;  // held while flush functions run
  std::function<void(const std::string&)> onWrite_;
  std::function<void(const std::string&)> onWarning_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread flusher_;
};

// Writes data to path + ".tmp", flushes it to disk, keeps the current file as path + ".bak"
// (a hard link) and renames the new file over path.
Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode = 0640);
// The same with the content produced in pieces by fill, which writes through the given sink.
Status WriteAtomicWith(const std::string& path, unsigned mode,
                       const std::function<Status(const std::function<Status(std::string_view)>&)>& fill);

}  // namespace olvenk::store
