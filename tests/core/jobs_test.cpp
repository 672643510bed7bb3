/*
 * Covers the path of a job: Enqueue stores it as queued, the runner calls the body registered for
 * its type, and the outcome is written back to the Jobs table. Most tests never call Start, so no
 * worker takes a job and the test picks the moment by calling runJob. The one that does start the
 * workers has to wait for their results and stop the app at the end. The last test covers
 * ProgressReader, which needs no app.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lifecycle/jobs.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;

namespace {
// Looks every 5 ms until the limit and once more after it, so a condition met during the last
// sleep still counts.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds max = 5s) {
  auto end = std::chrono::steady_clock::now() + max;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}
}  // namespace

TEST(Jobs, DeduplicatedWhileQueuedOrRunning) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto a = f.app->Enqueue("app-check", "Check Firefox", "app1");
  auto b = f.app->Enqueue("app-check", "Check Firefox again", "app1");
  auto c = f.app->Enqueue("app-check", "Check Chrome", "app2");
  // Type and ref decide what is a duplicate. The title does not: the second call has another title
  // and still gets the first job back.
  EXPECT_EQ(a.ID, b.ID);
  EXPECT_NE(a.ID, c.ID);
  EXPECT_EQ(model::Text(a.Status), "queued");
  // Registering after the job was queued is early enough, because the body is looked up when the
  // job runs.
  f.app->JobsRunner().Register("app-check", [](core::JobRun&) -> Status { return {}; });
  f.app->JobsRunner().runJob(a.ID);
  auto done = *f.app->Jobs->Get(a.ID);
  EXPECT_EQ(model::Text(done.Status), "done");
  // The body reported nothing, so the runner filled in 100 and "Done" itself.
  EXPECT_EQ(done.Progress, 100);
  EXPECT_EQ(done.Message, "Done");
  // A finished job no longer blocks its type and ref, so the same request gets a new ID.
  EXPECT_NE(f.app->Enqueue("app-check", "Check Firefox", "app1").ID, a.ID);
}

TEST(Jobs, FullQueueFailsTheNewJob) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // No workers run, so every job stays queued.
  for (int i = 0; i < 256; ++i) f.app->Enqueue("backup", "b", std::to_string(i));
  // The loop used 256 different refs, since equal ones would have collapsed into one job. Job 257
  // is refused, but it is still stored as failed with its reason.
  auto over = f.app->Enqueue("backup", "b", "overflow");
  EXPECT_EQ(model::Text(over.Status), "failed");
  EXPECT_EQ(over.Message, "Too many jobs are waiting. Try again in a few minutes.");
  EXPECT_EQ(model::Text(f.app->Jobs->Get(over.ID)->Status), "failed");
}

TEST(Jobs, WorkersRunBodiesAndSurviveFailures) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto lines = std::make_shared<log::MemoryLines>();
  // Replaced before Start, so that the workers write to the lines read below.
  f.app->Log = log::Logger::Memory("test", lines);
  auto& runner = f.app->JobsRunner();
  // The bodies cover an exception, a returned failure and a success with progress; "mystery" is
  // left unregistered on purpose.
  runner.Register("throws", [](core::JobRun&) -> Status { throw std::runtime_error("boom"); });
  runner.Register("fails", [](core::JobRun&) -> Status { return Fail("disk full"); });
  runner.Register("reports", [&](core::JobRun& r) -> Status {
    f.app->JobProgress(r.id, 40, "Copying files");
    f.app->JobProgress(r.id, -1, "Almost there");
    return {};
  });
  std::atomic<int> afterJob{0};
  runner.OnJobDone([&] { ++afterJob; });
  // Subscribed before any job is queued, so no progress is missed. The queue is read only at the
  // end, so the events of these jobs have to fit in it.
  auto [sub, cancel] = f.app->Events->Subscribe();
  // No first or scheduled backup and no wimboot download join the jobs counted here.
  f.app->UpdateSettings([](model::Settings& s) {
    s.Backup.Enabled = false;
    s.Internet = false;
  });
  f.app->Start();

  auto t = f.app->Enqueue("throws", "Throwing job", "");
  auto e = f.app->Enqueue("fails", "Failing job", "");
  auto r = f.app->Enqueue("reports", "Reporting job", "");
  auto u = f.app->Enqueue("mystery", "Unknown job", "");
  ASSERT_TRUE(waitFor([&] {
    for (auto id : {t.ID, e.ID, r.ID, u.ID}) {
      auto s = f.app->Jobs->Get(id)->Status;
      if (s != model::JobStatus::kDone && s != model::JobStatus::kFailed) return false;
    }
    return true;
  }));
  EXPECT_EQ(f.app->Jobs->Get(t.ID)->Message, "internal error: boom");
  EXPECT_EQ(f.app->Jobs->Get(e.ID)->Message, "disk full");
  EXPECT_EQ(f.app->Jobs->Get(u.ID)->Message, "unknown job type \"mystery\"");
  auto rep = *f.app->Jobs->Get(r.ID);
  EXPECT_EQ(model::Text(rep.Status), "done");
  // A message set by the body is kept and not replaced by "Done".
  EXPECT_EQ(rep.Message, "Almost there");
  std::string log = lines->Text();
  EXPECT_NE(log.find("job throws panicked: boom"), std::string::npos);
  EXPECT_NE(log.find("job \"Failing job\" failed: disk full"), std::string::npos);
  // Waits again because the callback may come after the final status is stored. It counts failed
  // and unknown jobs too, hence 4.
  EXPECT_TRUE(waitFor([&] { return afterJob == 4; }));

  // Progress events carry the job with its percentage.
  bool sawForty = false;
  while (auto ev = sub->Next(10ms)) {
    if (ev->Type == "job" && ev->ID == r.ID && ev->Data.Text.find("\"progress\":40") != std::string::npos)
      sawForty = true;
  }
  EXPECT_TRUE(sawForty);
  cancel();
  EXPECT_TRUE(f.app->Stop());
}

TEST(Jobs, RecentAndPrune) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 1, 10, 0, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  auto add = [&](const char* status, int daysAgo) {
    model::Job j;
    j.Type = "backup";
    j.Status = model::FromText<model::JobStatus>(status).value();
    // From 1 December, 31 days back is 31 October and 29 days back is 2 November, so the two ages
    // lie on either side of the pruning limit.
    j.Created = clock.Now().Add(-std::chrono::hours(24 * daysAgo));
    EXPECT_TRUE(f.app->Jobs->Put(j));
    return j.ID;
  };
  auto oldDone = add("done", 31), oldFailed = add("failed", 31), oldRunning = add("running", 31),
       recentDone = add("done", 29);
  auto recent = f.app->RecentJobs(2);
  ASSERT_EQ(recent.size(), 2u);
  // The newest job comes first. The other three share one creation time, so which of them is
  // second is not checked.
  EXPECT_EQ(recent[0].ID, recentDone);
  EXPECT_EQ(f.app->JobsRunner().PruneJobs(), 2);
  EXPECT_FALSE(f.app->Jobs->Get(oldDone));
  EXPECT_FALSE(f.app->Jobs->Get(oldFailed));
  // A running job is kept whatever its age; only the finished and the failed one are pruned.
  EXPECT_TRUE(f.app->Jobs->Get(oldRunning));
  EXPECT_TRUE(f.app->Jobs->Get(recentDone));
}

TEST(Jobs, ProgressReaderReportsAtFirstReadThenEveryInterval) {
  StringReader inner(std::string(100, 'x'));
  std::vector<std::uint64_t> seen;
  // Reads of 10 bytes with an interval of 30: the first read reports 10, and each later report
  // comes once 30 more bytes have passed, at 40, 70 and 100. The 100 is 70 plus 30, not an extra
  // report at the end.
  core::ProgressReader r(inner, 30, [&](std::uint64_t n) { seen.push_back(n); });
  char buf[10];
  while (*r.Read(buf) > 0) {
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 40, 70, 100}));
}
