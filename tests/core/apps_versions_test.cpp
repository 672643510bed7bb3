// Installer versions of the application library: rings, pruning, installer types, promotion,
// deletion, uploads and the garbage collection of installer blobs.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/io.h"
#include "core/app.h"
#include "core/library/apps.h"
#include "deploy/resolve.h"
#include "store/db.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// The audit entry with this action (one is expected).
model::AuditEntry audited(core::App& app, const std::string& action) {
  auto found = app.Audit->Find([&](const model::AuditEntry& e) { return e.Action == action; });
  // Exactly one match is required, so look an action up before the test repeats it. If none is
  // found an empty entry is returned, and the caller's own expectations fail instead of the
  // process crashing.
  EXPECT_EQ(found.size(), 1u) << action;
  return found.empty() ? model::AuditEntry{} : found[0];
}

// The clock is declared before the fixture because the application keeps a pointer to it and must
// be destroyed first.
struct Versions : ::testing::Test {
  platform::ManualClock clock{Time::FromCivil(2025, 3, 7, 10, 0, 0, 0, 3600)};
  AppFixture f;
  std::string id;

  void SetUp() override {
    ASSERT_TRUE(f.open({&clock}));
    model::App a;
    a.Name = "Tool";
    auto made = core::CreateApp(app(), a, "a");
    ASSERT_TRUE(made);
    id = made->ID;
  }
  core::App& app() { return *f.app; }
  model::App stored() { return *app().Apps->Get(id); }

  // Stores bytes as a version a minute after the previous one.
  Result<core::AddedVersion> add(const std::string& bytes, const std::string& version, bool publish = false,
                                 const std::string& fileName = "setup.exe") {
    // Pruning goes by the time a version was added, so each one needs a time of its own. Calls
    // also need different bytes, since a duplicate is refused.
    clock.Advance(std::chrono::minutes(1));
    StringReader r(bytes);
    core::NewVersion nv;
    nv.fileName = fileName;
    nv.version = version;
    nv.origin = "upload";
    nv.publish = publish;
    return core::AddAppVersion(app(), id, r, nv);
  }
  // Gives the first match, or an empty string when no stored version has this text.
  std::string versionID(const std::string& text) {
    for (const auto& v : stored().Versions) {
      if (v.Version == text) return v.ID;
    }
    return "";
  }
  std::vector<std::string> versionTexts() {
    std::vector<std::string> out;
    for (const auto& v : stored().Versions) out.push_back(v.Version);
    return out;
  }
  // The text of the version in a ring, or "-".
  std::string ring(const std::string& which) {
    // Any name other than "pilot" reads the production ring. The record is held in a local because
    // the pointer returned by Version must not outlive it.
    auto a = stored();
    auto* v = a.Version(which == "pilot" ? a.PilotID : a.ProductionID);
    return v ? v->Version : "-";
  }
  // Sets a blob's modification time to the application's clock minus age.
  void age(const std::string& sha, std::chrono::seconds age) {
    // The time is built from the manual clock, since that is what a blob's age is measured
    // against. from_sys is needed because the file clock may count from another epoch than the
    // system clock. The blob must already be stored.
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(clock.Now().Unix())) - age;
    fs::last_write_time(*app().Content.BlobPath(sha), fs::file_time_type::clock::from_sys(sys));
  }
  // Stores bytes without any record that refers to them, so the blob is an orphan until a test
  // links it.
  std::string putBlob(const std::string& bytes) {
    StringReader r(bytes);
    return app().Content.Put(r, "", 0)->sha256;
  }
};

// Id and version text are the same, so expected results can be written as short names. The minute
// sets the age: a lower one is older.
model::AppVersion at(const std::string& id, int minute) {
  model::AppVersion v;
  v.ID = id;
  v.Version = id;
  v.Added = Time::FromCivil(2025, 1, 1, 0, minute, 0, 0, 0);
  return v;
}

}  // namespace

TEST_F(Versions, RingsFollowUploadsAndPublish) {
  auto first = add("one", "1.0");
  // Added without publish, yet it goes to production because that ring was empty. Later uploads
  // without publish go to pilot.
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->version.Version, "1.0");
  EXPECT_EQ(first->version.Origin, "upload");
  EXPECT_EQ(first->version.Size, 3);
  EXPECT_EQ(first->version.Added, clock.Now());
  // The returned application already includes the new version and ring, so callers need not read
  // it again.
  EXPECT_EQ(first->app, stored());
  EXPECT_EQ(ring("production"), "1.0");
  EXPECT_EQ(ring("pilot"), "-");

  ASSERT_TRUE(add("two", "2.0"));
  EXPECT_EQ(ring("production"), "1.0");
  EXPECT_EQ(ring("pilot"), "2.0");
  ASSERT_TRUE(add("three", "3.0"));
  EXPECT_EQ(ring("pilot"), "3.0");  // replaces the earlier pilot

  // A build on the pilot ring installs the pilot; every other build the production version.
  auto a = stored();
  EXPECT_EQ(deploy::VersionFor("pilot", a)->Version, "3.0");
  EXPECT_EQ(deploy::VersionFor("production", a)->Version, "1.0");

  ASSERT_TRUE(add("four", "4.0", /*publish=*/true));
  EXPECT_EQ(ring("production"), "4.0");
  EXPECT_EQ(ring("pilot"), "3.0");  // the earlier pilot stays
  EXPECT_EQ(stored().LatestKnown, "4.0");

  // Same bytes again: refused, naming the version that holds them; nothing changes.
  auto before = stored();
  // 2.0 is in no ring by now but is still among the kept versions, which is why the message can
  // name it. Comparing the whole record afterwards shows that the refused upload left neither a
  // version nor a changed LatestKnown.
  auto dup = add("two", "9.9");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "This installer is already stored as version 2.0");
  EXPECT_EQ(stored(), before);
}

TEST_F(Versions, VersionTextDateAndLatestKnown) {
  clock.Set(Time::FromCivil(2025, 3, 6, 23, 59, 0, 0, 3600));  // add() moves it past local midnight
  // A version of blanks alone counts as missing and is replaced by the date. One minute after
  // 23:59 on 6 March is 00:00 on the 7th, so the text is 2025.03.07.
  auto dated = add("a", "  ");
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->version.Version, "2025.03.07");
  EXPECT_EQ(stored().LatestKnown, "2025.03.07");

  // Surrounding blanks are trimmed, while the leading "v" stays in the stored text.
  auto newer = add("b", " v2026.1 ");
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->version.Version, "v2026.1");
  EXPECT_EQ(stored().LatestKnown, "v2026.1");
  ASSERT_TRUE(add("c", "2025.12"));  // lower: latestKnown stays
  EXPECT_EQ(stored().LatestKnown, "v2026.1");
}

TEST_F(Versions, InstallerTypeFollowsTheFileNameExceptForOffice) {
  struct Case {
    const char* fileName;
    const char* before;
    const char* after;
  };
  // The table covers an upper-case extension, a trailing blank, and .appx treated as msix. An
  // unknown extension such as .txt leaves the type alone, and so does .exe: an application set to
  // zip stays zip. Office keeps its type whatever the file is called.
  const std::vector<Case> cases = {
      {"SETUP.MSI", "exe", "msi"},   {"app.appx", "exe", "msix"},     {"app.msix ", "msi", "msix"},
      {"install.ps1", "exe", "ps1"}, {"bundle.zip", "exe", "zip"},    {"readme.txt", "msi", "msi"},
      {"setup.exe", "zip", "zip"},   {"odt.msi", "office", "office"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one application, and each upload may change its type, so the starting value
    // has to be set again every time.
    ASSERT_TRUE(app().Apps->Update(id, [&](model::App& a) -> Status {
      a.InstallerType = c.before;
      return {};
    }));
    // The counter makes the bytes differ from case to case; otherwise the second upload would be
    // refused as a duplicate.
    auto r = add("bytes " + std::to_string(n++), "", false, c.fileName);
    ASSERT_TRUE(r) << c.fileName << ": " << r.error().Message();
    EXPECT_EQ(stored().InstallerType, c.after) << c.fileName;
  }
}

TEST(PruneVersions, DropsTheOldestOutsideTheRings) {
  struct Case {
    const char* what;
    std::vector<model::AppVersion> versions;
    std::string production, pilot;
    std::int64_t keep;
    std::vector<std::string> want;
  };
  // In the second case four versions must shrink to 2: a (minute 1) and b (minute 2) go, and c and
  // d stay in their original order. In the third, a and b are the oldest but held by the rings, so
  // the newer c and d go instead. In the fourth just b can be dropped, which leaves two although
  // keep is 1.
  const std::vector<Case> cases = {
      {"within the count nothing moves", {at("b", 2), at("a", 1)}, "a", "", 2, {"b", "a"}},
      {"oldest outside the rings go first", {at("c", 3), at("a", 1), at("d", 4), at("b", 2)}, "d", "", 2, {"c", "d"}},
      {"ring versions are skipped, not counted",
       {at("a", 1), at("b", 2), at("c", 3), at("d", 4)},
       "a",
       "b",
       2,
       {"a", "b"}},
      {"more remain when the rings hold them", {at("a", 1), at("b", 2), at("c", 3)}, "a", "c", 1, {"a", "c"}},
      {"keep below 1 means 3", {at("a", 1), at("b", 2), at("c", 3), at("d", 4)}, "d", "", 0, {"b", "c", "d"}},
      {"equal times keep their order", {at("x", 1), at("y", 1), at("z", 1)}, "", "", 2, {"y", "z"}},
  };
  for (const auto& c : cases) {
    model::App a;
    a.Versions = c.versions;
    a.ProductionID = c.production;
    a.PilotID = c.pilot;
    a.KeepVersions = c.keep;
    // Works on the record alone, so no store or clock is needed and the ring ids can be set
    // freely.
    core::pruneVersions(a);
    std::vector<std::string> got;
    for (const auto& v : a.Versions) got.push_back(v.ID);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(Versions, AddingPrunesVersionsOutsideTheRings) {
  ASSERT_TRUE(app().Apps->Update(id, [](model::App& a) -> Status {
    a.KeepVersions = 2;
    return {};
  }));
  ASSERT_TRUE(add("one", "1"));    // production
  ASSERT_TRUE(add("two", "2"));    // pilot
  ASSERT_TRUE(add("three", "3"));  // pilot; 2 is in no ring now, 3 versions > keep 2
  EXPECT_EQ(versionTexts(), (std::vector<std::string>{"1", "3"}));
  // The rings move before the pruning. In the other order 3 would still be held as pilot and the
  // list would end up with three versions.
  ASSERT_TRUE(add("four", "4"));  // the new pilot: 3 leaves its ring and is pruned
  EXPECT_EQ(versionTexts(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ring("production"), "1");
  EXPECT_EQ(ring("pilot"), "4");
}

TEST_F(Versions, ANewPilotPrunesTheFormerPilotAndUnringedVersions) {
  // Three versions, the oldest in production, the middle one in no ring, the newest in pilot,
  // and keepVersions 2: a fourth becomes pilot, and the middle one and the former pilot go.
  ASSERT_TRUE(add("one", "1"));
  ASSERT_TRUE(add("two", "2"));
  ASSERT_TRUE(add("three", "3"));
  EXPECT_EQ(versionTexts(), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(app().Apps->Update(id, [](model::App& a) -> Status {
    a.KeepVersions = 2;
    return {};
  }));
  // Two versions leave in one step: with 4 as pilot the list is 1, 2, 3, 4, and dropping to 2
  // takes both 2 and 3, since 1 is in production.
  ASSERT_TRUE(add("four", "4"));
  EXPECT_EQ(versionTexts(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ring("production"), "1");
  EXPECT_EQ(ring("pilot"), "4");
}

TEST_F(Versions, PromoteAndDelete) {
  ASSERT_TRUE(add("one", "1"));
  ASSERT_TRUE(add("two", "2"));
  const std::string v1 = versionID("1"), v2 = versionID("2");

  // Ring names are matched exactly, so the capital letter alone is enough for a refusal.
  EXPECT_EQ(core::PromoteVersion(app(), id, v2, "Production").error().Message(), "ring must be production or pilot");
  EXPECT_TRUE(core::PromoteVersion(app(), id, "nope", "pilot").error().Is(store::kNotFound));
  EXPECT_TRUE(core::PromoteVersion(app(), "nope", v2, "pilot").error().Is(store::kNotFound));
  EXPECT_EQ(ring("production"), "1");

  // Without this step Updated would equal the time of the last upload, and the comparison below
  // could not show that the promotion set it.
  clock.Advance(std::chrono::minutes(5));
  auto promoted = core::PromoteVersion(app(), id, v2, "production", "10.0.0.9");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->ProductionID, v2);
  EXPECT_TRUE(promoted->PilotID.empty());  // it was the pilot
  EXPECT_EQ(promoted->Updated, clock.Now());
  // Looked up here, before version 1 is promoted to production further down, because audited()
  // accepts a single entry per action.
  auto audit = audited(app(), "promote version to production");
  EXPECT_EQ(audit.Actor, "10.0.0.9");
  EXPECT_EQ(audit.Target, "Tool");
  EXPECT_EQ(audit.Details, v2);

  // The production version may also be the pilot.
  ASSERT_TRUE(core::PromoteVersion(app(), id, v2, "pilot"));
  EXPECT_EQ(ring("pilot"), "2");

  auto inProduction = core::DeleteVersion(app(), id, v2);
  ASSERT_FALSE(inProduction);
  EXPECT_EQ(inProduction.error().Message(), "This version is in production. Promote another version first.");
  // Version 2 is still the pilot after this. Only the production ring blocks a deletion; deleting
  // the pilot is allowed and clears PilotID, so no ring points to a version that is gone.
  ASSERT_TRUE(core::PromoteVersion(app(), id, v1, "production"));
  auto deleted = core::DeleteVersion(app(), id, v2);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(versionTexts(), std::vector<std::string>{"1"});
  EXPECT_TRUE(deleted->PilotID.empty());
  EXPECT_TRUE(core::DeleteVersion(app(), id, v2).error().Is(store::kNotFound));
}

TEST_F(Versions, UploadStoresNotesSafelyNamedAndAudited) {
  StringReader r("MZ installer");
  // The escape ends at the "n", which is not a hex digit, so the name holds one control character.
  // The folders before the last backslash are dropped and the control character becomes an
  // underscore.
  auto v = core::UploadAppVersion(app(), id, r, "..\\..\\Windows\\evil\x01name.msi", "1.2", "tested on HP", false,
                                  "10.0.0.7");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->FileName, "evil_name.msi");
  EXPECT_TRUE(v->Notes.empty());  // the reply is the version as first stored
  auto a = stored();
  ASSERT_EQ(a.Versions.size(), 1u);
  // The notes are in the stored record but not in the reply, so a caller that needs them has to
  // read the application again.
  EXPECT_EQ(a.Versions[0].Notes, "tested on HP");
  EXPECT_EQ(a.InstallerType, "msi");
  auto audit = audited(app(), "upload app version");
  EXPECT_EQ(audit.Actor, "10.0.0.7");
  EXPECT_EQ(audit.Target, "Tool");
  EXPECT_EQ(audit.Details, "1.2");

  // Names handed straight to AddAppVersion are made safe as well.
  StringReader r2("other");
  core::NewVersion nv;
  nv.fileName = "../../etc/passwd";
  auto direct = core::AddAppVersion(app(), id, r2, nv);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->version.FileName, "passwd");
}

TEST_F(Versions, ExpectedHashAndUnknownApplication) {
  StringReader r("payload");
  core::NewVersion nv;
  nv.fileName = "a.exe";
  // Given in upper case on purpose: the message shows it in lower case, so the hash is brought to
  // one case and the digests in manifests can be written either way.
  nv.expectedSHA256 = std::string(64, 'A');
  auto bad = core::AddAppVersion(app(), id, r, nv);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "download failed verification: expected SHA-256 " + std::string(64, 'a') +
                                       ", got 239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5");
  EXPECT_TRUE(stored().Versions.empty());
  // The bytes have to be read before their hash is known, so this shows that nothing from the
  // failed attempt stays behind in the store.
  EXPECT_TRUE(core::listBlobs(app()).empty());

  StringReader r2("payload");
  // nv still carries the wrong hash, so getting kNotFound instead of the verification error proves
  // that the application is looked up first.
  EXPECT_TRUE(core::AddAppVersion(app(), "missing", r2, nv).error().Is(store::kNotFound));
  EXPECT_TRUE(core::listBlobs(app()).empty());  // nothing read for an unknown application
}

TEST_F(Versions, GarbageCollectionKeepsReferencedAndYoungBlobs) {
  EXPECT_TRUE(core::listBlobs(app()).empty());  // no store folder yet

  auto kept = add("kept by the application", "1");
  ASSERT_TRUE(kept);
  const std::string appBlob = kept->version.SHA256;
  const std::string driverBlob = putBlob("driver package");
  model::DriverPack pack;
  pack.Model = "EliteBook";
  // A driver pack's version is the sole reference to this blob. It stands for the references
  // outside the application records, which a collection must honour too.
  pack.Versions = {{"d1", "A01", driverBlob}};
  EXPECT_TRUE(app().Drivers->Put(pack));
  const std::string young = putBlob("uploaded a minute ago");
  const std::string old = putBlob("left over");
  // The referenced blobs are made just as old as the orphan, so only their references can save
  // them. The young one is an orphan as well and survives by age alone.
  for (const auto& sha : {appBlob, driverBlob, old}) age(sha, std::chrono::hours(2));
  age(young, std::chrono::minutes(59));
  // Files that are not blobs are never touched.
  WriteText(app().Content.Root + "/store/ab/notes.txt", "x");
  // 64 characters long like a digest, but blob names are lower-case hex, so neither the listing
  // nor the collection takes this file for a blob. That is why four blobs are listed below, not
  // five or six.
  WriteText(app().Content.Root + "/store/ab/" + std::string(64, 'A'), "x");

  auto blobs = core::listBlobs(app());
  EXPECT_EQ(blobs.size(), 4u);
  EXPECT_TRUE(std::is_sorted(blobs.begin(), blobs.end()));

  // The return value is the number of blobs removed; here that is "left over".
  EXPECT_EQ(core::collectGarbage(app()), 1);
  auto left = core::listBlobs(app());
  std::vector<std::string> want = {appBlob, driverBlob, young};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_TRUE(fs::exists(app().Content.Root + "/store/ab/notes.txt"));

  // Once the young blob has aged it goes too.
  clock.Advance(std::chrono::minutes(2));
  EXPECT_EQ(core::collectGarbage(app()), 1);
  EXPECT_EQ(core::listBlobs(app()).size(), 2u);
}

TEST_F(Versions, StoringOldBytesAgainMakesTheirBlobNew) {
  // An orphan blob from long ago is stored again: its age starts over, so a collection that
  // read the records before this version was written cannot remove it.
  const std::string sha = putBlob("reused installer");
  // Five hours is well past the age at which an orphan is collected, so the blob could be removed
  // if storing the bytes again kept its old time.
  age(sha, std::chrono::hours(5));
  clock.Advance(std::chrono::hours(1));
  ASSERT_TRUE(add("reused installer", "1"));
  // The new time is the application clock's, not the machine's, and add() has moved that clock on
  // by another minute. Both sides are compared in whole seconds, the unit of Unix().
  auto t = fs::last_write_time(*app().Content.BlobPath(sha));
  auto unix = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(t).time_since_epoch());
  EXPECT_EQ(unix.count(), clock.Now().Unix());
}
