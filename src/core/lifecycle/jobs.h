// JobRunner: the bounded queue of job IDs, the two workers, the dispatch table of job bodies,
// progress reporting and the recent-jobs list.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "model/system.h"

namespace olvenk::core {

class App;

// What a job body receives.
struct JobRun {
  std::string id;
  std::string ref;
  std::stop_token stop;  // the application is stopping
};
using JobBody = std::function<Status(JobRun&)>;

class JobRunner {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  explicit JobRunner(App& app) : app_(app) {}

  // Adds a body for a job type (called while the application is being put together).
  void Register(const std::string& type, JobBody body);
  // Whether a body is registered for the job type.
  bool Has(const std::string& type) const;
  // Returns the queued or running job of the same type and ref, or stores and queues a new one
  // (failed at once when 256 are already waiting).
  model::Job Enqueue(const std::string& type, const std::string& title, const std::string& ref);
  // Progress (ignored when negative) and message (ignored when empty) of a job, then an event.
  void JobProgress(const std::string& id, int percent, const std::string& message);
  // All jobs by creation time, newest first, at most n.
  std::vector<model::Job> RecentJobs(std::size_t n);
  // Starts the two workers (counted in the application's flows).
  void StartWorkers(int n = 2);
  // Deletes done and failed jobs created more than 30 days ago.
  int PruneJobs();
  // Called after every job (the health checks, once they exist).
  void OnJobDone(std::function<void()> fn) { afterJob_ = std::move(fn); }

  // Runs one job by ID (the workers' step; exposed for tests).
  void runJob(const std::string& id);

 private:
  void worker(std::stop_token stop);

  App& app_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> queue_;
  std::map<std::string, JobBody> bodies_;
  std::function<void()> afterJob_;
};

// Counts the bytes read through it and reports the count at most once per `every` bytes (and
// at the first read).
class ProgressReader final : public Reader {
 public:
  ProgressReader(Reader& r, std::uint64_t every, std::function<void(std::uint64_t)> fn)
      : r_(r), every_(every), fn_(std::move(fn)) {}
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  Reader& r_;
  std::uint64_t n_ = 0, next_ = 0, every_;
  std::function<void(std::uint64_t)> fn_;
};

}  // namespace olvenk::core
