// Core services: event fan-out to 100 subscribers (with and without a stalled one) and the job
// queue's throughput for no-op jobs.
#include <atomic>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/app.h"
#include "core/system/backup.h"
#include "core/deployments/deployments.h"
#include "core/system/health.h"
#include "realistic.h"
#include "core/lifecycle/events.h"
#include "platform/clock.h"

using namespace olvenk;

namespace {

// 100 subscribers drained every millisecond by one reader thread, the way the event-stream
// writer drains its queues when woken; optionally one subscriber never reads.
void publishTo100(benchmark::State& state, bool withStalled) {
  core::Hub hub(platform::DefaultClock());
  std::vector<std::pair<std::shared_ptr<core::Subscription>, std::function<void()>>> subs;
  std::atomic<bool> done{false};
  for (int i = 0; i < 100; ++i) subs.push_back(hub.Subscribe());
  // The stalled subscriber is the last one, index 99: it stays subscribed, but the reader's loop
  // ends before it.
  std::size_t readers = withStalled ? 99 : 100;
  std::atomic<std::uint64_t> delivered{0};
  // The list of subscriptions is complete before this thread starts and is not changed while it
  // runs, so it is read without a lock.
  std::thread reader([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (std::size_t i = 0; i < readers; ++i) {
        while (subs[i].first->TryNext()) ++delivered;
      }
    }
  });
  for (auto _ : state)
    hub.Publish(model::EventKind::kDeployment, "abc", R"({"id":"abc","status":"running","progress":42})");
  // An item is one published event, not one delivery to a subscriber.
  state.SetItemsProcessed(state.iterations());
  done = true;
  // Joining first makes the delivered count final and ends the reader's use of the subscriptions
  // before they are cancelled.
  reader.join();
  // Events still queued when the reader stops are not counted, so this can come out below the
  // number of subscribers being drained.
  state.counters["delivered_per_event"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
  for (auto& [s, cancel] : subs) cancel();
}

void BM_Publish100(benchmark::State& state) { publishTo100(state, false); }
void BM_Publish100WithStalled(benchmark::State& state) { publishTo100(state, true); }

void BM_EnqueueAndRun10000(benchmark::State& state) {
  for (auto _ : state) {
    // Each pass gets an empty data folder and a new application, so nothing carries over from the
    // pass before. Building and tearing them down is untimed.
    state.PauseTiming();
    auto dir = std::filesystem::temp_directory_path() / "olvenk-bench-jobs";
    std::filesystem::remove_all(dir);
    config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), 18099, 0, "127.0.0.1"};
    core::OpenOptions opts;
    opts.logToStderr = false;
    auto app = std::move(*core::App::Open(boot, opts));
    std::atomic<int> ran{0};
    app->JobsRunner().Register("noop", [&](core::JobRun&) -> Status {
      ++ran;
      return {};
    });
    // The handler is registered before the workers start, and no job is queued until both are
    // done.
    app->JobsRunner().StartWorkers(2);
    state.ResumeTiming();
    // The timed part runs from the first Enqueue until the last handler has counted itself. At i =
    // 500 the producer waits until 301 jobs have run, so at most 200 are outstanding after each
    // Enqueue.
    for (int i = 0; i < 10000; ++i) {
      // Keep under the queue's bound, as a real producer would see "Too many jobs" otherwise.
      while (i - ran.load() >= 200) std::this_thread::sleep_for(std::chrono::microseconds(50));
      app->Enqueue("noop", "No-op", std::to_string(i));
    }
    while (ran.load() < 10000) std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.PauseTiming();
    // The handler holds a reference to ran, which is destroyed before app at the end of the pass.
    // Stopping and releasing the application here keeps a worker from touching a dead counter.
    app->Stop();
    app.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

// A backup of a data folder holding 100,000 deployments.
void BM_Backup100k(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "olvenk-bench-backup";
  std::filesystem::remove_all(dir);
  config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), 18098, 0, "127.0.0.1"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto app = std::move(*core::App::Open(boot, opts));
  for (int i = 0; i < 100000; ++i) app->Deployments->Put(bench::RealisticDeployment(i));
  (void)app->DB->Flush();
  // Throughput is measured against the size of this one file, not of the finished backup. The size
  // is taken after the flush and before the first backup.
  auto bytes = std::filesystem::file_size(dir / "data/db/deployments.json");
  for (auto _ : state) {
    auto name = core::Backup(*app);
    if (!name) state.SkipWithError(name.error().Message().c_str());
    state.PauseTiming();
    // Each backup is deleted untimed, so passes do not pile up copies on the disk.
    std::filesystem::remove(dir / "data/backups" / *name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  app->Stop();
  app.reset();
  std::filesystem::remove_all(dir);
}

// Agent progress reports against a store of 1,000 deployments, 100 of them running: every report
// of every agent goes through this path.
void BM_AgentProgress1000(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "olvenk-bench-progress";
  std::filesystem::remove_all(dir);
  config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), 18097, 0, "127.0.0.1"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto app = std::move(*core::App::Open(boot, opts));
  std::vector<model::Deployment> running;
  for (int i = 0; i < 1000; ++i) {
    auto d = bench::RealisticDeployment(i);
    // Indexes 0, 10, 20 up to 990 become the 100 running deployments. Their steps all go back to
    // pending, whatever the generated record held.
    if (i % 10 == 0) {
      d.Status = model::DeploymentStatus::kRunning;
      d.Progress = 10;
      for (auto& s : d.Steps) s.Status = "pending";
      running.push_back(d);
    }
    app->Deployments->Put(d);
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    // Reports go round the running deployments in turn: report 100 is for the first one again.
    auto& d = running[static_cast<std::size_t>(n % static_cast<std::int64_t>(running.size()))];
    // Progress stays within 10 to 89, so no report reaches 100. The first deployment gets reports
    // 0, 100, 200, 300 and 400, which carry 10, 30, 50, 70 and then 10 again.
    core::ProgressReport r{"apply", "running", 10 + n % 80, "Applying Windows image", "", {}};
    auto out = core::AgentProgress(*app, d, r);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  // The folder is removed only after the application has stopped and been released, since it works
  // on files in there.
  app->Stop();
  app.reset();
  std::filesystem::remove_all(dir);
}

// The health checks as they run after every job, on an installation with 1,000 deployments.
void BM_RunHealthChecks(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "olvenk-bench-health";
  std::filesystem::remove_all(dir);
  config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), 18096, 0, "127.0.0.1"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto app = std::move(*core::App::Open(boot, opts));
  for (int i = 0; i < 1000; ++i) app->Deployments->Put(bench::RealisticDeployment(i));
  // DoNotOptimize keeps the compiler from dropping a result that nothing else reads. The
  // deployments were stored before the loop, so only the checks are timed.
  for (auto _ : state) benchmark::DoNotOptimize(core::RunHealthChecks(*app, false));
  app->Stop();
  app.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_Publish100);
BENCHMARK(BM_Publish100WithStalled);
// A fixed count keeps the library from repeating the costly untimed setup while it searches for an
// iteration count of its own.
BENCHMARK(BM_EnqueueAndRun10000)->Unit(benchmark::kMillisecond)->Iterations(2);
// Two fixed iterations mean the 100,000 deployments are stored once per run; a search for the
// count could call the function, and so its setup, several times.
BENCHMARK(BM_Backup100k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AgentProgress1000);
BENCHMARK(BM_RunHealthChecks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
