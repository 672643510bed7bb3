// The application library's records: normalizing, saving and deleting applications, the
// check queue and the starter catalog.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/library/apps.h"
#include "store/db.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

namespace {

// The audit entry with this action (one is expected).
model::AuditEntry audited(core::App& app, const std::string& action) {
  // An unexpected count is reported as a failure, but the caller still gets an entry: the first
  // match, or an empty one, so its own checks can go on without reading past the end.
  auto found = app.Audit->Find([&](const model::AuditEntry& e) { return e.Action == action; });
  EXPECT_EQ(found.size(), 1u) << action;
  return found.empty() ? model::AuditEntry{} : found[0];
}

// A name is all an application needs to be accepted; NormalizeApp fills in the rest.
model::App named(const std::string& name) {
  model::App a;
  a.Name = name;
  return a;
}

// The IDs of the "app" events published so far.
std::vector<std::string> appEvents(core::Subscription& sub) {
  std::vector<std::string> ids;
  // Takes events until the queue is empty and drops those of other types, so a second call returns
  // only what was published in between.
  while (auto e = sub.TryNext()) {
    if (e->Type == "app") ids.push_back(e->ID);
  }
  return ids;
}

std::vector<model::Job> jobsOfType(core::App& app, const std::string& type) {
  // Jobs of any status match, so a count covers finished ones as well as those waiting.
  return app.Jobs->Find([&](const model::Job& j) { return j.Type == type; });
}

struct Library : ::testing::Test {
  // Declared before the fixture because the application is given its address: members are
  // destroyed in reverse order, so the clock outlives the application.
  platform::ManualClock clock{Time::FromCivil(2025, 3, 7, 10, 0, 0, 0, 3600)};
  AppFixture f;
  void SetUp() override { ASSERT_TRUE(f.open({&clock})); }
  core::App& app() { return *f.app; }
  // With this off, creating an application queues no first download. The tests that never call it
  // run with it on.
  void internet(bool on) {
    app().UpdateSettings([&](model::Settings& s) { s.Internet = on; });
  }
};

}  // namespace

TEST(NormalizeApp, RefusesBadInputInOrder) {
  // Each change is made to an application that is otherwise valid, so the message can come only
  // from what was changed.
  struct Case {
    const char* what;
    std::function<void(model::App&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"blank name", [](model::App& a) { a.Name = "  \t"; }, "Give the application a name"},
      {"name checked before type",
       [](model::App& a) {
         // Both fields are wrong here, and the error for the name must win.
         a.Name = "";
         a.InstallerType = "bat";
       },
       "Give the application a name"},
      {"unknown type", [](model::App& a) { a.InstallerType = "bat\"x"; }, "unknown installer type \"bat\\\"x\""},
      {"type is case-sensitive", [](model::App& a) { a.InstallerType = "MSI"; }, "unknown installer type \"MSI\""},
      {"office without configuration",
       [](model::App& a) {
         // The configuration is not empty but lacks the Configuration element that the accepted
         // example in the next test has.
         a.InstallerType = "office";
         a.OfficeXML = "<Add/>";
       },
       "Office installs need a configuration. Use the Office builder to create one."},
      {"plain http link",
       [](model::App& a) {
         // The values are the type, the winget package ID, the link and the architecture, in that
         // order.
         a.Source = {"url", "", "http://example.com/a.exe", ""};
       },
       "Update links must start with https://"},
      {"bad package ID",
       [](model::App& a) {
         // The two dots enclose an empty part, so having a dot somewhere in the ID is not enough.
         a.Source = {"winget", "Google..Chrome", "", ""};
       },
       "Enter a winget package ID like Google.Chrome"},
      {"package ID without a dot",
       [](model::App& a) {
         a.Source = {"winget", "Chrome", "", ""};
       },
       "Enter a winget package ID like Google.Chrome"},
  };
  for (const auto& c : cases) {
    model::App a = named("Tool");
    c.change(a);
    auto st = core::NormalizeApp(a);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().Message(), c.error) << c.what;
  }
}

TEST(NormalizeApp, FillsDefaultsAndKeepsWhatIsValid) {
  model::App a = named("  Notepad++ ");
  // Out-of-range numbers and unknown modes are replaced by defaults, not refused: 7 becomes phase
  // 2, -5 minutes becomes 30, and keeping 0 versions becomes 3.
  a.Phase = 7;
  a.TimeoutMinutes = -5;
  a.UpdateMode = "sometimes";
  // An unknown source type turns into "manual" without an error, unlike an unknown installer type.
  // The link "y" is then not held to the https rule.
  a.Source = {"ftp", "x", "y", ""};
  a.KeepVersions = 0;
  ASSERT_TRUE(core::NormalizeApp(a));
  EXPECT_EQ(a.Name, "Notepad++");
  EXPECT_EQ(a.InstallerType, "exe");
  // The codes used when the list is empty. In Windows Installer, 3010 and 1641 also mean success,
  // with a restart needed or already started.
  EXPECT_EQ(a.SuccessCodes, (std::vector<std::int64_t>{0, 3010, 1641}));
  EXPECT_EQ(a.Phase, 2);
  EXPECT_EQ(a.TimeoutMinutes, 30);
  EXPECT_EQ(a.UpdateMode, "off");
  EXPECT_EQ(a.Source.Type, "manual");
  EXPECT_EQ(a.Source.Arch, "x64");
  EXPECT_EQ(a.Reboot, "end");
  EXPECT_EQ(a.Detection.Type, "none");
  EXPECT_EQ(a.KeepVersions, 3);

  // The second application has a valid value in every field checked below, and none of them may be
  // replaced by a default.
  model::App b = named("Office");
  b.InstallerType = "office";
  b.OfficeXML = "<Configuration><Add/></Configuration>";
  // A list that is not empty is kept as given; the two restart codes are not added to it.
  b.SuccessCodes = {0};
  b.Phase = 4;
  b.UpdateMode = "publish";
  // The scheme is compared without regard to letter case, so capitals pass the https rule.
  b.Source = {"url", "", "HTTPS://example.com/setup.exe", "arm64"};
  b.Reboot = "never";
  b.Detection.Type = "file";
  ASSERT_TRUE(core::NormalizeApp(b));
  EXPECT_EQ(b.InstallerType, "office");
  EXPECT_EQ(b.SuccessCodes, std::vector<std::int64_t>{0});
  EXPECT_EQ(b.Phase, 4);
  EXPECT_EQ(b.UpdateMode, "publish");
  EXPECT_EQ(b.Source.Type, "url");
  EXPECT_EQ(b.Source.Arch, "arm64");
  EXPECT_EQ(b.Reboot, "never");
  EXPECT_EQ(b.Detection.Type, "file");
}

TEST_F(Library, CreateStartsCleanAndQueuesTheFirstDownload) {
  auto [sub, cancel] = app().Events->Subscribe();
  model::App body = named("Chrome");
  // The ID, the versions and both rings sent by the caller must be ignored. Otherwise a request
  // could claim an existing ID or point production at a version that was never uploaded.
  body.ID = "forged";
  body.Source = {"winget", "Google.Chrome", "", ""};
  body.Versions = {{"v1", "1.0", std::string(64, 'a')}};
  body.ProductionID = "v1";
  body.PilotID = "v1";
  auto chrome = core::CreateApp(app(), body, "10.0.0.5");
  ASSERT_TRUE(chrome) << chrome.error().Message();
  EXPECT_NE(chrome->ID, "forged");
  EXPECT_TRUE(chrome->Versions.empty());
  EXPECT_TRUE(chrome->ProductionID.empty() && chrome->PilotID.empty());
  // The clock moves only when a test moves it, so exact equality holds.
  EXPECT_EQ(chrome->Created, clock.Now());
  EXPECT_EQ(chrome->Updated, clock.Now());
  // What is returned is the record as stored, with defaults and new ID included.
  EXPECT_EQ(*app().Apps->Get(chrome->ID), *chrome);
  EXPECT_EQ(appEvents(*sub), std::vector<std::string>{chrome->ID});

  auto jobs = jobsOfType(app(), "app-check");
  ASSERT_EQ(jobs.size(), 1u);
  // The first check of a new application is titled as a download; one requested later is titled as
  // a check for updates.
  EXPECT_EQ(jobs[0].Title, "Download Chrome");
  EXPECT_EQ(jobs[0].Ref, chrome->ID);
  auto audit = app().Audit->All();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Actor, "10.0.0.5");
  EXPECT_EQ(audit[0].Action, "create app");
  EXPECT_EQ(audit[0].Target, "Chrome");

  // Nothing to download for a manual application, nor with Internet access off.
  ASSERT_TRUE(core::CreateApp(app(), named("Inhouse"), "a"));
  internet(false);
  body.Name = "Chrome again";
  ASSERT_TRUE(core::CreateApp(app(), body, "a"));
  // Still the job of the first Chrome: neither the manual application nor the one created offline
  // added another.
  EXPECT_EQ(jobsOfType(app(), "app-check").size(), 1u);
  cancel();
}

TEST_F(Library, DependenciesMustExistAndNotBeTheApplicationItself) {
  auto base = core::CreateApp(app(), named("Runtime"), "a");
  ASSERT_TRUE(base);
  model::App tool = named("Tool");
  // One of the two exists, but a single missing dependency is enough to refuse the application.
  tool.Dependencies = {base->ID, "gone"};
  EXPECT_EQ(core::CreateApp(app(), tool, "a").error().Message(), "A dependency no longer exists");
  tool.Dependencies = {base->ID};
  auto created = core::CreateApp(app(), tool, "a");
  ASSERT_TRUE(created);
  // This can be tried only through an update, since a new application gets its ID while it is
  // being created.
  tool.Dependencies = {created->ID};
  EXPECT_EQ(core::UpdateApp(app(), created->ID, tool, "a").error().Message(), "An application cannot depend on itself");
  EXPECT_TRUE(core::UpdateApp(app(), "unknown", tool, "a").error().Is(store::kNotFound));
  // The refused update has changed nothing: the stored application still depends on the runtime
  // alone.
  EXPECT_EQ(app().Apps->Get(created->ID)->Dependencies, std::vector<std::string>{base->ID});
}

TEST_F(Library, UpdateKeepsVersionsRingsAndCheckResults) {
  auto made = core::CreateApp(app(), named("Tool"), "a");
  ASSERT_TRUE(made);
  // Four stored versions, more than the application will keep after the edit.
  auto stored = app().Apps->Update(made->ID, [&](model::App& a) -> Status {
    // Written straight to the store because CreateApp discards versions. This makes v0 to v3, with
    // hashes of 64 times 'a' to 'd'.
    for (int i = 0; i < 4; ++i)
      a.Versions.push_back({"v" + std::to_string(i), std::to_string(i), std::string(64, 'a' + i)});
    a.ProductionID = "v0";
    a.PilotID = "v3";
    a.LastChecked = clock.Now();
    a.LatestKnown = "3";
    a.CheckStatus = "Up to date";
    return {};
  });
  ASSERT_TRUE(stored);

  // Moves the time on so that Updated can be told apart from Created, which must stay as it was.
  clock.Advance(std::chrono::hours(1));
  model::App body = named("Tool 2");
  body.ID = "other";
  // Lower than the four versions stored. Saving the new limit does not remove any version; the
  // list must come back whole.
  body.KeepVersions = 1;
  // This and the check status belong to the server, so the edit may not change them even though v1
  // is an existing version.
  body.ProductionID = "v1";
  body.CheckStatus = "forged";
  auto saved = core::UpdateApp(app(), made->ID, body, "tech");
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->ID, made->ID);
  EXPECT_EQ(saved->Name, "Tool 2");
  EXPECT_EQ(saved->KeepVersions, 1);
  EXPECT_EQ(saved->Versions, stored->Versions);
  EXPECT_EQ(saved->ProductionID, "v0");
  EXPECT_EQ(saved->PilotID, "v3");
  EXPECT_EQ(saved->LatestKnown, "3");
  EXPECT_EQ(saved->CheckStatus, "Up to date");
  EXPECT_EQ(saved->Created, made->Created);
  EXPECT_EQ(saved->Updated, clock.Now());
  EXPECT_EQ(audited(app(), "update app").Actor, "tech");
}

TEST_F(Library, DeleteIsRefusedWhileABuildOrAnApplicationUsesIt) {
  auto runtime = core::CreateApp(app(), named("Runtime"), "a");
  ASSERT_TRUE(runtime);
  model::App tool = named("Tool");
  tool.Dependencies = {runtime->ID};
  auto toolSaved = core::CreateApp(app(), tool, "a");
  ASSERT_TRUE(toolSaved);
  model::Build b;
  // The quotes in the name show that the message escapes them.
  b.Name = "Office \"PCs\"";
  b.Apps = {runtime->ID};
  EXPECT_TRUE(app().Builds->Put(b));

  // Tool depends on the runtime too but is not listed: the result names builds, not applications.
  EXPECT_EQ(core::AppUsedBy(app(), runtime->ID), std::vector<std::string>{"Office \"PCs\""});
  EXPECT_TRUE(core::AppUsedBy(app(), toolSaved->ID).empty());

  // Both a build and Tool stand in the way now, and the build is reported first. Deleting that
  // build below brings the second reason to light.
  auto byBuild = core::DeleteApp(app(), runtime->ID, "a");
  ASSERT_FALSE(byBuild);
  EXPECT_TRUE(byBuild.error().Is(core::kInUse));
  EXPECT_EQ(byBuild.error().Message(),
            "Build \"Office \\\"PCs\\\"\" installs this application. Remove it from the build first.");

  ASSERT_TRUE(app().Builds->Delete(b.ID));
  auto byApp = core::DeleteApp(app(), runtime->ID, "a");
  ASSERT_FALSE(byApp);
  EXPECT_TRUE(byApp.error().Is(core::kInUse));
  EXPECT_EQ(byApp.error().Message(), "Tool depends on this application");

  // Subscribed only now, so the events of the earlier creations are not in the list compared
  // below.
  auto [sub, cancel] = app().Events->Subscribe();
  // The dependent application has to go first; after that nothing holds the runtime and it can be
  // deleted as well.
  ASSERT_TRUE(core::DeleteApp(app(), toolSaved->ID, "tech"));
  ASSERT_TRUE(core::DeleteApp(app(), runtime->ID, "tech"));
  EXPECT_EQ(app().Apps->Count(), 0u);
  EXPECT_EQ(appEvents(*sub), (std::vector<std::string>{toolSaved->ID, runtime->ID}));
  EXPECT_EQ(app().Audit->Find([](const model::AuditEntry& e) { return e.Action == "delete app"; }).size(), 2u);
  // Deleting twice is reported as not found and does not pass silently.
  EXPECT_TRUE(core::DeleteApp(app(), runtime->ID, "tech").error().Is(store::kNotFound));
  cancel();
}

TEST_F(Library, ListsByPhaseThenNameIgnoringCase) {
  for (auto [name, phase] :
       std::vector<std::pair<const char*, int>>{{"zoom", 2}, {"Acrobat", 2}, {"VC++", 1}, {"b", 2}}) {
    model::App a = named(name);
    a.Phase = phase;
    ASSERT_TRUE(core::CreateApp(app(), a, "a"));
  }
  std::vector<std::string> names;
  for (const auto& a : core::ListApps(app())) names.push_back(a.Name);
  // VC++ was created third but leads, because phase 1 comes before phase 2. The three names of
  // phase 2 follow alphabetically.
  EXPECT_EQ(names, (std::vector<std::string>{"VC++", "Acrobat", "b", "zoom"}));
}

TEST_F(Library, ChecksAreQueuedOncePerApplication) {
  auto manual = core::CreateApp(app(), named("Inhouse"), "a");
  ASSERT_TRUE(manual);
  // A manual application has no source to ask, so the request is refused before a job is made.
  EXPECT_EQ(core::QueueAppCheck(app(), manual->ID).error().Message(),
            "This application is updated by uploading new versions");
  EXPECT_TRUE(core::QueueAppCheck(app(), "missing").error().Is(store::kNotFound));

  internet(false);  // no first download, so the check below is the first job
  model::App body = named("Firefox");
  body.Source = {"winget", "Mozilla.Firefox", "", ""};
  auto ff = core::CreateApp(app(), body, "a");
  ASSERT_TRUE(ff);
  auto first = core::QueueAppCheck(app(), ff->ID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Title, "Check Firefox for updates");
  // While the first check is waiting, another request returns that same job and adds none.
  EXPECT_EQ(core::QueueAppCheck(app(), ff->ID)->ID, first->ID);

  // The waiting check of Firefox does not stand in for this one, as the job for all applications
  // has its own type. It is likewise queued only once.
  auto all = core::QueueAllAppsCheck(app());
  EXPECT_EQ(all.Type, "app-check-all");
  EXPECT_EQ(all.Title, "Check all applications for updates");
  EXPECT_EQ(core::QueueAllAppsCheck(app()).ID, all.ID);
}

TEST_F(Library, StarterCatalogOffersEachPackageOnce) {
  auto catalog = core::StarterCatalog(app());
  ASSERT_EQ(catalog.size(), 17u);
  EXPECT_EQ(catalog.front().Key, "vcredist");
  EXPECT_EQ(catalog.front().Notes, "Required by many applications. Install first.");
  EXPECT_EQ(catalog.back().Key, "office-odt");
  EXPECT_EQ(catalog[15].Key, "teamviewer");
  EXPECT_EQ(catalog[15].Phase, 4);
  for (const auto& s : catalog) EXPECT_FALSE(s.Enabled) << s.Key;

  // A hand-made application of the same package, in other letter case, counts as added.
  model::App own = named("My Firefox");
  // The match goes by package ID, not by name, so "My Firefox" takes the place of the catalog's
  // entry.
  own.Source = {"winget", "mozilla.FIREFOX", "", ""};
  ASSERT_TRUE(core::CreateApp(app(), own, "a"));
  auto dup = core::AddStarterApp(app(), "firefox", "a");
  ASSERT_FALSE(dup);
  // The message uses the catalog's name for the application, not the one the user chose.
  EXPECT_EQ(dup.error().Message(), "Mozilla Firefox is already in your catalog");
  // Keys, unlike package IDs, are case-sensitive, so this is an unknown entry and not a duplicate.
  EXPECT_EQ(core::AddStarterApp(app(), "Firefox", "a").error().Message(), "unknown starter application");

  // Differs from the 3 that NormalizeApp falls back to, which proves that a starter application
  // takes its limit from the settings.
  app().UpdateSettings([](model::Settings& s) { s.KeepVersions = 5; });
  auto zip = core::AddStarterApp(app(), "7zip", "10.1.1.1");
  ASSERT_TRUE(zip) << zip.error().Message();
  EXPECT_EQ(zip->Name, "7-Zip");
  EXPECT_EQ(zip->Category, "Utilities");
  EXPECT_EQ(zip->Phase, 2);
  EXPECT_EQ(zip->InstallerType, "exe");
  EXPECT_EQ(zip->UpdateMode, "download");
  EXPECT_EQ(zip->Source, (model::Source{"winget", "7zip.7zip", "", "x64"}));
  EXPECT_EQ(zip->KeepVersions, 5);
  EXPECT_EQ(zip->SuccessCodes, (std::vector<std::int64_t>{0, 3010, 1641}));
  EXPECT_EQ(zip->Reboot, "end");
  EXPECT_EQ(zip->TimeoutMinutes, 30);
  EXPECT_EQ(zip->Detection.Type, "none");
  auto jobs = jobsOfType(app(), "app-check");
  ASSERT_EQ(jobs.size(), 2u);  // the hand-made one's and this one's
  // The order in which Find returns the jobs is not relied on, so the new one is searched for.
  EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(),
                          [&](const model::Job& j) { return j.Ref == zip->ID && j.Title == "Download 7-Zip"; }));
  EXPECT_EQ(audited(app(), "add starter app").Target, "7-Zip");

  // Enabled is worked out from the applications present at the time of the call, so the catalog
  // has to be fetched again. The hand-made Firefox counts here too.
  auto after = core::StarterCatalog(app());
  std::vector<std::string> enabled;
  for (const auto& s : after) {
    if (s.Enabled) enabled.push_back(s.Key);
  }
  EXPECT_EQ(enabled, (std::vector<std::string>{"firefox", "7zip"}));
  // Compares the exact text, so the spelling and order of the keys are fixed, and the empty notes
  // are written out and not left off.
  EXPECT_EQ(model::ArrayToJSON(std::vector<model::StarterApp>{after[7]}),
            R"([{"key":"7zip","name":"7-Zip","publisher":"Igor Pavlov","category":"Utilities",)"
            R"("wingetId":"7zip.7zip","phase":2,"notes":"","enabled":true}])");
}
