/*
 * Exercises the record tables and the files behind them. A DB owns a folder, each collection loads
 * its JSON file when it is created, and changes made in memory reach the disk at a flush or at
 * Close, with the previous version kept as ".bak". The tests cover copying, vetoed updates,
 * ordering, the choice between main file and backup, and a writer process killed at random
 * moments. Most of them go through a fixture that can close and reopen the same folder.
 */
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/client.h"
#include "model/deployment.h"
#include "store/collection.h"
#include "store/ids.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
using Clients = store::Collection<model::Client>;

namespace {

// Members are destroyed in reverse order: the collection first, then the DB it was built on, then
// the folder holding the files.
struct Fixture {
  TempDir dir;
  std::unique_ptr<store::DB> db;
  std::unique_ptr<Clients> clients;

  // Also serves as a reopen: a second call drops what is held in memory and loads again from the
  // same folder. On failure the members may be partly set, so callers check the result before
  // using clients.
  Status open() {
    // The collection was built on *db, so it has to go before the DB does.
    clients.reset();
    db.reset();
    auto d = store::DB::Open(dir / "db");
    if (!d) return std::unexpected(d.error());
    db = std::move(*d);
    auto c = Clients::New(*db, "clients");
    if (!c) return std::unexpected(c.error());
    clients = std::move(*c);
    return {};
  }
  std::string file() const { return dir / "db/clients.json"; }
};

model::Client named(std::string id, std::string name) {
  model::Client c;
  c.ID = std::move(id);
  c.Name = std::move(name);
  return c;
}

}  // namespace

TEST(Ids, ShapeAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = store::NewID();
    ASSERT_EQ(id.size(), 13u);
    // The alphabet has 32 characters and leaves out l, o, 0 and 1, which are easily misread.
    EXPECT_EQ(id.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos) << id;
    auto tok = store::NewToken();
    // 32 bytes in unpadded base32 take 52 characters: 256 bits / 5 = 51.2, rounded up.
    ASSERT_EQ(tok.size(), 52u);
    EXPECT_EQ(tok.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos) << tok;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Collection, CopiesInAndOut) {
  Fixture f;
  ASSERT_TRUE(f.open());
  model::Client c;
  c.Name = "Acme";
  // The caller's record gets its new ID.
  ASSERT_TRUE(f.clients->Put(c));
  ASSERT_EQ(c.ID.size(), 13u);

  auto got = f.clients->Get(c.ID);
  ASSERT_TRUE(got);
  got->Name = "changed outside";
  // Get hands out a copy, so the change above stays with the caller until it is stored with Put or
  // Update.
  EXPECT_EQ(f.clients->Get(c.ID)->Name, "Acme");

  auto missing = f.clients->Get("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(store::kNotFound));
  EXPECT_EQ(missing.error().Message(), "not found");
}

TEST(Collection, UpdateVetoAndFixedID) {
  Fixture f;
  ASSERT_TRUE(f.open());
  EXPECT_TRUE(f.clients->Put(named("a", "Acme")));
  // The callback edits a working copy. When it returns an error, that copy is dropped and the
  // error is passed on as it is.
  auto vetoed = f.clients->Update("a", [](model::Client& c) -> Status {
    c.Name = "should not stick";
    return Fail("no");
  });
  ASSERT_FALSE(vetoed);
  EXPECT_EQ(vetoed.error().Message(), "no");
  EXPECT_EQ(f.clients->Get("a")->Name, "Acme");

  auto renamed = f.clients->Update("a", [](model::Client& c) -> Status {
    // The ID is fixed by the key given to Update: the new name is kept, while the changed ID is
    // put back to "a" and no record "b" appears.
    c.ID = "b";
    c.Name = "Acme 2";
    return {};
  });
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->ID, "a");
  EXPECT_EQ(f.clients->Get("a")->Name, "Acme 2");
  EXPECT_FALSE(f.clients->Get("b"));
  EXPECT_TRUE(f.clients->Update("zz", [](model::Client&) -> Status { return {}; }).error().Is(store::kNotFound));
  EXPECT_TRUE(f.clients->Delete("zz").error().Is(store::kNotFound));
}

TEST(Collection, QueriesAreSortedByID) {
  Fixture f;
  ASSERT_TRUE(f.open());
  for (auto id : {"m", "c", "x", "a"}) EXPECT_TRUE(f.clients->Put(named(id, std::string("n") + id)));
  auto all = f.clients->All();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].ID, "a");
  EXPECT_EQ(all[3].ID, "x");
  // The IDs c, m and x match. The answer is c, the smallest, although m was stored before it.
  auto first = f.clients->First([](const model::Client& c) { return c.ID > "b"; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "c");
  // Takes out a, c and m, which leaves x as the one record counted below.
  EXPECT_EQ(f.clients->DeleteWhere([](const model::Client& c) { return c.ID < "n"; }), 3);
  EXPECT_EQ(f.clients->Count(), 1u);
}

TEST(Collection, PersistsWithBackupOfThePreviousVersion) {
  Fixture f;
  ASSERT_TRUE(f.open());
  // Nothing is written before the first change.
  ASSERT_TRUE(f.db->Flush());
  EXPECT_FALSE(std::filesystem::exists(f.file()));

  EXPECT_TRUE(f.clients->Put(named("a", "first")));
  ASSERT_TRUE(f.db->Flush());
  // The flush above wrote "first". This change is still in memory when Close runs, so Close writes
  // "second" and the earlier file becomes the backup.
  EXPECT_TRUE(f.clients->Put(named("a", "second")));
  EXPECT_TRUE(f.db->Close());  // the last change is written by Close
  EXPECT_NE(ReadText(f.file()).find("second"), std::string::npos);
  EXPECT_NE(ReadText(f.file() + ".bak").find("first"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.clients->Get("a")->Name, "second");
}

// The backup steps in when the main file is missing or is not valid JSON. An empty main file
// counts as an empty table. Valid JSON of the wrong shape is an error even with a good backup
// beside it.
TEST(Collection, LoadingFallsBackToTheBackup) {
  struct Case {
    const char* name;
    const char* main;  // nullptr: no main file
    const char* bak;   // nullptr: no backup
    const char* wantName;
    const char* wantError;
  } cases[] = {
      {"damaged main, good backup", "[{\"id\":\"a\",\"na", R"([{"id":"a","name":"from bak"}])", "from bak", nullptr},
      {"missing main, backup present", nullptr, R"([{"id":"a","name":"only bak"}])", "only bak", nullptr},
      {"both damaged", "[{", "nope", nullptr, "collection clients is corrupt and no valid backup exists"},
      {"damaged main, no backup", "{{", nullptr, nullptr, "collection clients is corrupt and no valid backup exists"},
      {"empty main", "", nullptr, "", nullptr},
      {"valid JSON of the wrong shape", R"({"id":"a"})", R"([{"id":"a","name":"bak"}])", nullptr, "load clients: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The files have to be in place before the DB is opened, so the test makes the folder itself.
    std::filesystem::create_directories(f.dir / "db");
    if (c.main) WriteText(f.file(), c.main);
    if (c.bak) WriteText(f.file() + ".bak", c.bak);
    auto st = f.open();
    if (c.wantError) {
      ASSERT_FALSE(st);
      // Compares the start of the message, since the wrong-shape case lists just its prefix "load
      // clients: ".
      EXPECT_EQ(st.error().Message().substr(0, std::string(c.wantError).size()), c.wantError);
      // Nothing stored was replaced.
      if (c.main) {
        EXPECT_EQ(ReadText(f.file()), c.main);
      }
      // Failing cases have a null wantName, so they must leave the loop before it is dereferenced
      // below.
      continue;
    }
    ASSERT_TRUE(st) << st.error().Message();
    if (*c.wantName) {
      EXPECT_EQ(f.clients->Get("a")->Name, c.wantName);
    } else {
      EXPECT_EQ(f.clients->Count(), 0u);
    }
  }
}

// A stored value that does not decode never stops the open: the value is reset to its zero value
// and one warning names the file read, the record and the field.
TEST(Collection, StoredValuesThatDoNotDecodeAreResetWithAWarning) {
  // April has 30 days, so the date of record a cannot be decoded. Record b is sound and must load
  // untouched.
  const std::string bad =
      R"([{"id":"a","name":"Acme","created":"2026-04-31T16:30:03.3+99:65"},{"id":"b","name":"Fine"}])";
  struct Case {
    const char* name;
    bool damagedMain;  // the values come from the ".bak" copy
  } cases[] = {{"in the main file", false}, {"in the backup of a damaged main file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::filesystem::create_directories(f.dir / "db");
    WriteText(f.file(), c.damagedMain ? "[{\"id\":" : bad);
    if (c.damagedMain) WriteText(f.file() + ".bak", bad);
    auto db = store::DB::Open(f.dir / "db", std::chrono::milliseconds(0));
    ASSERT_TRUE(db);
    std::vector<std::string> warnings;
    (*db)->OnWarning([&](const std::string& w) { warnings.push_back(w); });
    // Loading happens inside New, so the warning hook has to be set before this call or the
    // warning would be missed.
    auto clients = Clients::New(**db, "clients");
    ASSERT_TRUE(clients) << clients.error().Message();
    EXPECT_EQ((*clients)->Get("a")->Name, "Acme");
    EXPECT_TRUE((*clients)->Get("a")->Created.IsZero());
    EXPECT_EQ((*clients)->Get("b")->Name, "Fine");
    // The warning must name the file the values really came from, which is the backup when the
    // main file is damaged.
    const std::string file = f.file() + (c.damagedMain ? ".bak" : "");
    EXPECT_EQ(
        warnings,
        std::vector<std::string>{
            file +
            R"(: record a: field created: parsing time "2026-04-31T16:30:03.3+99:65": day out of range; it was reset to its zero value)"});
  }
}

TEST(Collection, UnreadableFileFailsTheOpenInsteadOfStartingEmpty) {
  if (::geteuid() == 0) {
    // root reads any file; a folder in place of the file gives the same "exists but unreadable".
    Fixture f;
    std::filesystem::create_directories(f.file());
    auto st = f.open();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("clients.json"), std::string::npos);
    return;
  }
  Fixture f;
  WriteText(f.file(), R"([{"id":"a"}])");
  ::chmod(f.file().c_str(), 0);
  EXPECT_FALSE(f.open());
}

// Each round starts the writer on the same folder, kills it after 20 to 250 ms and then loads what
// is on disk. The folder carries over between rounds, so later writers also start from files that
// an earlier kill left behind.
TEST(Collection, SurvivesSIGKILLAtAnyMoment) {
  TempDir dir;
  // The fixed seed repeats the same delays in each run, though the exact point at which the writer
  // is hit still varies.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> delay(20, 250);
  std::size_t before = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // If the exec fails, the child leaves with status 127 and the WIFSIGNALED check below reports
    // it. _exit keeps the child from running the test program's own cleanup.
    if (pid == 0) {
      ::execl(OLVENK_CRASH_WRITER, OLVENK_CRASH_WRITER, dir.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own in round " << round;

    auto db = store::DB::Open(dir.path());
    ASSERT_TRUE(db);
    auto c = store::Collection<model::Deployment>::New(**db, "deployments");
    ASSERT_TRUE(c) << "round " << round << ": " << c.error().Message();
    const auto all = (*c)->All();
    for (const auto& d : all) {
      // The writer stores the message length in Progress. For example, i = 1200 gives rec200 a
      // message of 1200 % 997 = 203 characters and a Progress of 203, so a mix of two versions
      // shows up as a mismatch.
      ASSERT_EQ(static_cast<std::int64_t>(d.Message.size()), d.Progress) << "torn record " << d.ID;
    }
    // The writer never deletes: a kill must not lose records an earlier round left on disk.
    EXPECT_GE(all.size(), before) << "round " << round;
    before = all.size();
  }
  // And the rounds did write something (an empty table would pass every check above).
  EXPECT_GT(before, 0u);
}
