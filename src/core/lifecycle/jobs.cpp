// Queuing and running jobs.
#include "core/lifecycle/jobs.h"

#include <algorithm>
#include <thread>

#include "core/app.h"
#include "core/lifecycle/messages.h"
#include "model/json.h"

namespace olvenk::core {

// Runs background jobs by type: bodies are registered under a type name, Enqueue stores a job
// record and queues its ID, and worker threads take IDs in order and run the matching body. The
// record in the job store carries the state from queued through running to done or failed, and the
// queue holds nothing but IDs. mu_ guards the queue and the table of bodies and is released before
// a body runs.
void JobRunner::Register(const std::string& type, JobBody body) {
  std::lock_guard lk(mu_);
  bodies_[type] = std::move(body);
}

bool JobRunner::Has(const std::string& type) const {
  std::lock_guard lk(mu_);
  return bodies_.contains(type);
}

model::Job JobRunner::Enqueue(const std::string& type, const std::string& title, const std::string& ref) {
  if (auto existing = app_.Jobs->First([&](const model::Job& j) {
        return j.Type == type && j.Ref == ref &&
               (j.Status == model::JobStatus::kQueued || j.Status == model::JobStatus::kRunning);
      })) {
    return *existing;
  }
  model::Job j;
  j.Type = type;
  j.Title = title;
  j.Ref = ref;
  j.Status = model::JobStatus::kQueued;
  j.Created = app_.Now();
  IgnoreError(app_.Jobs->Put(j), "the job history holds its changes while records cannot be saved");
  app_.Events->Publish(model::EventKind::kJob, j.ID, model::ToJSON(j));
  bool queued = false;
  {
    std::lock_guard lk(mu_);
    if (queue_.size() < kQueueCapacity) {
      queue_.push_back(j.ID);
      queued = true;
    }
  }
  if (queued) {
    cv_.notify_one();
    return j;
  }
  // The record was stored before the queue was found full, so it is turned into a failed one here;
  // otherwise it would stay queued with no worker ever picking it up.
  auto failed = app_.Jobs->Update(j.ID, [](model::Job& x) -> Status {
    x.Status = model::JobStatus::kFailed;
    x.Message = msg::kQueueFull;
    return {};
  });
  return failed ? *failed : j;
}

void JobRunner::JobProgress(const std::string& id, int percent, const std::string& message) {
  auto j = app_.Jobs->Update(id, [&](model::Job& x) -> Status {
    if (percent >= 0) x.Progress = percent;
    if (!message.empty()) x.Message = message;
    return {};
  });
  if (j) app_.Events->Publish(model::EventKind::kJob, id, model::ToJSON(*j));
}

std::vector<model::Job> JobRunner::RecentJobs(std::size_t n) {
  auto all = app_.Jobs->All();
  std::stable_sort(all.begin(), all.end(),
                   [](const model::Job& a, const model::Job& b) { return a.Created.After(b.Created); });
  if (all.size() > n) all.resize(n);
  return all;
}

void JobRunner::StartWorkers(int n) {
  for (int i = 0; i < n; ++i) {
    // Counted before the thread starts, so a wait on the flows cannot miss a worker that has not
    // run yet.
    app_.Flows().Add();
    std::thread([this, stop = app_.Context()] {
      worker(stop);
      app_.Flows().Done();
    }).detach();
  }
}

void JobRunner::worker(std::stop_token stop) {
  for (;;) {
    std::string id;
    {
      std::unique_lock lk(mu_);
      // A stop request ends the wait with the value of the condition, so a worker leaves only when
      // the queue is empty. IDs still queued at that moment are taken and run first.
      if (!cv_.wait(lk, stop, [&] { return !queue_.empty(); })) return;
      id = std::move(queue_.front());
      queue_.pop_front();
    }
    runJob(id);
  }
}

void JobRunner::runJob(const std::string& id) {
  auto started = app_.Jobs->Update(id, [&](model::Job& x) -> Status {
    x.Status = model::JobStatus::kRunning;
    x.Started = app_.Now();
    return {};
  });
  // Without a record to update there is nothing to run, so the ID is dropped.
  if (!started) return;
  app_.Events->Publish(model::EventKind::kJob, id, model::ToJSON(*started));

  // The body is copied out under the lock and run without it, so a long job does not block Enqueue
  // or the other workers.
  JobBody body;
  {
    std::lock_guard lk(mu_);
    auto it = bodies_.find(started->Type);
    if (it != bodies_.end()) body = it->second;
  }
  Status result;
  if (!body) {
    result = Failf(msg::kUnknownJobType, Quote(started->Type));
  } else {
    JobRun run{id, started->Ref, app_.Context()};
    // An exception leaving a detached thread would end the whole process, so it becomes a failed
    // result of this one job.
    try {
      result = body(run);
    } catch (const std::exception& e) {
      app_.Log.Error("job {} panicked: {}", started->Type, e.what());
      result = Failf("internal error: {}", e.what());
    } catch (...) {
      app_.Log.Error("job {} panicked: {}", started->Type, "unknown exception");
      result = Fail("internal error: unknown exception");
    }
  }

  auto finished = app_.Jobs->Update(id, [&](model::Job& x) -> Status {
    x.Finished = app_.Now();
    if (!result) {
      x.Status = model::JobStatus::kFailed;
      x.Message = result.error().Message();
    } else {
      x.Status = model::JobStatus::kDone;
      x.Progress = 100;
      // A message the body left through JobProgress is kept as the final one.
      if (x.Message.empty()) x.Message = "Done";
    }
    return {};
  });
  if (!result) app_.Log.Warn("job {} failed: {}", Quote(started->Title), result.error().Message());
  if (finished) app_.Events->Publish(model::EventKind::kJob, id, model::ToJSON(*finished));
  std::function<void()> after;
  {
    std::lock_guard lk(mu_);
    after = afterJob_;
  }
  if (after) after();
}

int JobRunner::PruneJobs() {
  Time cutoff = app_.Now().Add(-std::chrono::hours(24 * 30));
  return app_.Jobs->DeleteWhere([&](const model::Job& j) {
    // Queued and running jobs are kept whatever their age.
    return (j.Status == model::JobStatus::kDone || j.Status == model::JobStatus::kFailed) && j.Created.Before(cutoff);
  });
}

Result<std::size_t> ProgressReader::Read(std::span<char> buf) {
  auto n = r_.Read(buf);
  if (!n) return n;
  n_ += *n;
  // With every_ at 100 and reads of 60 bytes, the first read reports 60 and sets next_ to 160; the
  // second (120) is silent and the third reports 180. Bytes read after the last report are not
  // announced at the end.
  if (n_ >= next_) {
    next_ = n_ + every_;
    fn_(n_);
  }
  return n;
}

}  // namespace olvenk::core
