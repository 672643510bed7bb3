// The flusher and the state of the last flush: failure episodes told once, changes refused (or
// held) while flushes fail, a failed write retried until it succeeds, and a fixed beat.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "model/client.h"
#include "model/system.h"
#include "platform/files.h"
#include "store/collection.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
namespace fs = std::filesystem;

namespace {

model::Client named(std::string id, std::string name) {
  model::Client c;
  c.ID = std::move(id);
  c.Name = std::move(name);
  return c;
}

// A DB without its background flusher and one flush function of the test's whose outcome the
// test sets, standing for a collection that cannot be written.
struct Fixture {
  TempDir dir;
  Status outcome;
  std::unique_ptr<store::DB> db;
  std::vector<std::string> told;  // what the flush-state hook was called with ("ok" or the error)

  Fixture() {
    db = std::move(*store::DB::Open(dir / "db", 0ms));
    db->OnFlushState([this](const Status& st) { told.push_back(st ? "ok" : st.error().Message()); });
    db->RegisterFlush([this] { return outcome; });
  }
  ~Fixture() { db.reset(); }
};

}  // namespace

TEST(Flush, FailureEpisodesAreToldOnceAndRefuseChangesByKind) {
  Fixture f;
  const Status full = Fail(Error::System("write db/clients.json.tmp", ENOSPC));
  const Status broken = Fail(Error::System("write db/clients.json.tmp", EIO));
  struct Step {
    Status outcome;
    std::vector<std::string> told;  // the hook's calls so far
    const ErrorTag* refusal;        // nullptr: changes are admitted
    const char* refusalText;
  } steps[] = {
      {{}, {}, nullptr, ""},
      {full, {full.error().Message()}, &store::kDataFolderFull, "The data folder is full: records cannot be saved"},
      {full, {full.error().Message()}, &store::kDataFolderFull, "The data folder is full: records cannot be saved"},
      // Another error within the same episode is not told again, but refusals follow it.
      {broken,
       {full.error().Message()},
       &store::kCannotSave,
       "Records cannot be saved: write db/clients.json.tmp: input/output error"},
      {{}, {full.error().Message(), "ok"}, nullptr, ""},
      {{}, {full.error().Message(), "ok"}, nullptr, ""},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const auto& s = steps[i];
    f.outcome = s.outcome;
    EXPECT_EQ(static_cast<bool>(f.db->Flush()), static_cast<bool>(s.outcome));
    EXPECT_EQ(f.told, s.told);
    auto w = f.db->Writable();
    if (!s.refusal) {
      EXPECT_TRUE(w);
      EXPECT_TRUE(f.db->LastFlush());
      continue;
    }
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().Is(*s.refusal));
    EXPECT_EQ(w.error().Message(), s.refusalText);
    EXPECT_EQ(f.db->LastFlush().error().Message(), s.outcome.error().Message());
  }
  // Close reports the state its last flush left.
  f.outcome = full;
  auto closed = f.db->Close();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(platform::IsNoSpace(closed.error()));
}

TEST(Flush, ChangesAreRefusedUnappliedWhileFlushesFailExceptInHistory) {
  Fixture f;
  auto clients = std::move(*store::Collection<model::Client>::New(*f.db, "clients"));
  auto incidents = std::move(*store::Collection<model::Incident>::New(*f.db, "incidents", store::WhileUnsaved::kHold));
  ASSERT_TRUE(clients->Put(named("a", "Acme")));
  ASSERT_TRUE(clients->Put(named("b", "Beta")));
  f.outcome = Fail(Error::System("write db/clients.json.tmp", ENOSPC));
  ASSERT_FALSE(f.db->Flush());

  bool ran = false;
  auto refused = [](const auto& r) { return !r && r.error().Is(store::kDataFolderFull); };
  model::Client c = named("", "New");
  EXPECT_TRUE(refused(clients->Put(c)));
  EXPECT_TRUE(c.ID.empty());
  EXPECT_TRUE(refused(clients->Put(named("c", "Gamma"))));
  EXPECT_TRUE(refused(clients->Update("a", [&](model::Client& x) -> Status {
    ran = true;
    x.Name = "changed";
    return {};
  })));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(refused(clients->Delete("b")));
  EXPECT_EQ(clients->DeleteWhere([](const model::Client&) { return true; }), 0);
  // A missing record is still "not found", not a refusal.
  EXPECT_TRUE(clients->Delete("zz").error().Is(store::kNotFound));
  EXPECT_EQ(clients->Count(), 2u);
  EXPECT_EQ(clients->Get("a")->Name, "Acme");

  // The system's own history is held, so the failure can be recorded.
  model::Incident inc;
  inc.Message = "Records cannot be saved";
  EXPECT_TRUE(incidents->Put(inc));
  EXPECT_EQ(incidents->Count(), 1u);

  f.outcome = {};
  ASSERT_TRUE(f.db->Flush());
  EXPECT_TRUE(clients->Put(named("c", "Gamma")));
  EXPECT_TRUE(clients->Delete("b"));
}

// A write that fails leaves no ".tmp" behind (its space is free again), keeps the table changed,
// and the next flush writes what was held.
TEST(Flush, AFailedWriteIsRetriedAndWritesWhatWasHeld) {
  TempDir dir;
  auto db = std::move(*store::DB::Open(dir / "db", 0ms));
  auto clients = std::move(*store::Collection<model::Client>::New(*db, "clients"));
  const std::string file = dir / "db/clients.json";
  ASSERT_TRUE(clients->Put(named("a", "Acme")));
  ASSERT_TRUE(db->Flush());

  // The next write goes to a full device.
  ASSERT_TRUE(clients->Put(named("b", "Beta")));
  fs::create_symlink("/dev/full", file + ".tmp");
  auto st = db->Flush();
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::IsNoSpace(st.error())) << st.error().Message();
  EXPECT_TRUE(db->Writable().error().Is(store::kDataFolderFull));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".tmp")));
  EXPECT_EQ(ReadText(file).find("Beta"), std::string::npos);  // the old file is untouched

  ASSERT_TRUE(db->Flush());
  EXPECT_NE(ReadText(file).find("Beta"), std::string::npos);
  EXPECT_TRUE(db->Writable());
}

// The flusher's ticks are due a whole period apart from its start, however long each flush takes.
TEST(Flush, TheFlusherKeepsAFixedBeat) {
  TempDir dir;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> starts;
  auto db = std::move(*store::DB::Open(dir / "db", 100ms));
  db->RegisterFlush([&]() -> Status {
    {
      std::lock_guard lk(mu);
      starts.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(60ms);
    return {};
  });
  auto count = [&] {
    std::lock_guard lk(mu);
    return starts.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(db->Close());
  std::lock_guard lk(mu);
  ASSERT_GE(starts.size(), 7u);
  // Six periods after the first tick; waiting a period after each flush would take 6 x 160 ms.
  EXPECT_LT(starts[6] - starts[0], 6 * 100ms + 150ms);
}
