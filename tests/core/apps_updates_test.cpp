// Update checks end to end: a hosting service on loopback serving the real package manifests,
// and an HTTPS download host whose answers each test sets.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/io.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/library/app_updates.h"
#include "core/library/apps.h"
#include "platform/process.h"
#include "testing/app_fixture.h"
#include "testing/child_process.h"
#include "updates/feed/package_id.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;
using olvenk::testing::ChildProcess;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The path serves twice: its contents are read to build the extended bundle, and the result is
// then mounted on it. The file must exist, because a bind mount needs a target.
constexpr const char* kCABundle = "/etc/ssl/certs/ca-certificates.crt";

// A throwaway certificate for 127.0.0.1, trusted by this process only: the system bundle plus
// the certificate is bind-mounted over the bundle in a mount namespace of our own, so the real
// trust store of the machine never changes. Made once per process; needs root.
struct TestTLS {
  // cert and key are file paths. skip stays empty when setup worked; otherwise it holds the reason
  // that SetUp prints when it skips a test.
  std::string cert, key, skip;
};
const TestTLS& testTLS() {
  // Declared before tls, so it exists when the lambda writes into it and is destroyed after tls.
  // Being static, it keeps the certificate, key and bundle files in place for every later test in
  // the process.
  static TempDir dir;
  static const TestTLS tls = [] {
    TestTLS t{dir / "cert.pem", dir / "key.pem", ""};
    // The address has to be listed as an IP subject alternative name, since TLS clients match an
    // address against that list and not against the common name. -nodes leaves the key
    // unencrypted, so the Python server can load it without a passphrase.
    auto made = platform::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         t.key, "-out", t.cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!made || made->exitCode != 0) {
      t.skip = "openssl could not make a certificate";
      return t;
    }
    if (!fs::exists(kCABundle)) {
      t.skip = "no system CA bundle to extend";
      return t;
    }
    const std::string bundle = dir / "bundle.pem";
    // Appending keeps the public authorities trusted beside the test certificate. The newline
    // between them keeps the certificate's BEGIN marker on its own line even if the bundle lacks a
    // final line break.
    WriteText(bundle, ReadText(kCABundle) + "\n" + ReadText(t.cert));
    // The order matters: first a mount namespace of our own, then private propagation for the
    // whole tree, and only then the bind mount. Without the middle step a shared root would pass
    // the mount back to the host. unshare affects the calling thread and whatever it starts later,
    // so this has to run before the application opens and starts threads that download. Evaluation
    // stops at the first failing call, whose errno goes into the skip text.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(bundle.c_str(), kCABundle, nullptr, MS_BIND, nullptr) != 0) {
      t.skip = std::string("cannot trust a test certificate here (needs root): ") + std::strerror(errno);
    }
    return t;
  }();
  return tls;
}

// The digest comes from storing the bytes in a scratch content store, so expected values are made
// by the same store type that holds installers. The result is lower-case hex, which is why
// publish7zip upper-cases it for the manifest.
std::string sha256Of(const std::string& bytes) {
  TempDir d;
  content::Store s(d.path());
  StringReader r(bytes);
  return s.Put(r, "", 0)->sha256;
}

// The download host: links.json maps paths to files and headers; every request is logged.
class LinkServer {
 public:
  // testTLS() has to have succeeded before this runs, because the server is handed its certificate
  // and key. Waiting for the port file means base is complete, and the server has chosen its port,
  // when the constructor returns.
  LinkServer() {
    const auto& tls = testTLS();
    proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", TestData("apps/link_server.py"), dir_ / "port", dir_ / "log", dir_.path(), tls.cert, tls.key});
    base = "https://127.0.0.1:" + WaitForFile(dir_ / "port");
  }
  // Serves bytes at path with the given headers (a JSON object of etag, lastModified, disposition).
  void serve(const std::string& path, const std::string& bytes, json::object headers = {}) {
    // Each call writes a new numbered file, so serving a path again leaves the earlier bytes alone
    // and just points the path elsewhere. headers is a copy, so the added "file" entry does not
    // reach an object the caller uses again. links.json is written last and therefore never names
    // a file that is not there yet.
    std::string file = std::to_string(next_++) + ".bin";
    WriteText(dir_ / ("files/" + file), bytes);
    headers["file"] = file;
    links_[path] = headers;
    WriteText(dir_ / "links.json", json::serialize(links_));
  }
  // Counts over all paths since the server started. Tests compare the GET count before and after a
  // check to show that no installer was fetched, since looking at a link's fingerprint adds no
  // GET.
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& line : Split(ReadText(dir_ / "log"), "\n")) {
      // The log holds one JSON object per line. The break after the last one makes Split return an
      // empty piece, which would not parse.
      if (!line.empty() && json::parse(line).as_object().at("method").as_string() == method) ++n;
    }
    return n;
  }
  std::string base;

 private:
  // Members are destroyed in reverse order, so the server process goes before the folder it reads
  // from and logs to.
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
  json::object links_;
  int next_ = 0;
};

// The hosting service (the feed helper's server) with version folders copied from the fixtures.
class FeedServer {
 public:
  FeedServer() {
    proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{"python3", TestData("updates/feed_server.py"),
                                                                    dir_ / "port", dir_ / "log", dir_.path()});
    base = "http://127.0.0.1:" + WaitForFile(dir_ / "port");
  }
  // Publishes a fixture version of a package under version, its installer manifest edited.
  void publish(const std::string& id, const std::string& fixtureVersion, const std::string& version,
               const std::function<std::string(std::string)>& editInstaller) {
    // The version is the last folder of the path, below the one manifestPath gives for the
    // package. Publishing the same id and version again overwrites the manifests in place, which
    // is how a test changes a release behind an unchanged version text.
    const std::string folder = dir_ / ("repo/" + feed::manifestPath(id) + "/" + version);
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(Fixture("winget/" + id + "/" + fixtureVersion))) {
      std::string text = ReadText(e.path().string());
      // The match includes the single quotes, so it depends on how the fixture spells the field.
      // With equal versions, as for 26.01, the replacement changes nothing.
      text = ReplaceAll(text, "PackageVersion: '" + fixtureVersion + "'", "PackageVersion: '" + version + "'");
      // Only the installer manifest goes through the edit, because it is the one with the download
      // address and digest. The other manifests get just the new version.
      if (e.path().filename().string().ends_with(".installer.yaml")) text = editInstaller(text);
      WriteText(folder + "/" + e.path().filename().string(), text);
    }
  }
  // Changes how the server answers from now on. The JSON given here maps a request path to a
  // status, so other paths keep their normal answers.
  void control(const std::string& json) { WriteText(dir_ / "control.json", json); }
  std::string base;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
};

// Collects the chat notifications posted to a Teams address.
class Receiver {
 public:
  Receiver() {
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", TestData("core/http_receiver.py"), dir_ / "port", dir_ / "posts"});
    url = "http://127.0.0.1:" + WaitForFile(dir_ / "port") + "/teams";
  }
  // The texts received, waiting up to 5 s for want of them.
  std::vector<std::string> texts(std::size_t want) {
    std::vector<std::string> out;
    // 500 rounds of 10 ms make the 5 s. On a timeout the texts that did arrive are returned, so
    // the caller's comparison shows what is lacking. More than want may come back if further posts
    // are already there.
    for (int i = 0; i < 500; ++i) {
      // The whole file is read again in each round, so texts from the round before must go or they
      // would appear twice.
      out.clear();
      for (const auto& line : Split(ReadText(dir_ / "posts"), "\n")) {
        if (line.empty()) continue;
        // The receiver logs the request body as a JSON string inside the line's own JSON object,
        // hence the two parses.
        auto body = json::parse(json::parse(line).as_object().at("body").as_string());
        out.emplace_back(body.as_object().at("text").as_string());
      }
      if (out.size() >= want) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }
  std::string url;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
};

// These two must match the 26.01 fixture's installer manifest letter for letter. ReplaceAll leaves
// text without a match as it is, and the check would then go to the public address instead of the
// loopback server.
constexpr const char* kFixtureURL = "https://7-zip.org/a/7z2601-x64.msi";
constexpr const char* kFixtureSHA = "A47EA8DCF8BC08E6DE474CAE77C828E031FA22CB528F6095DEFFFEBF11CD02F2";

// The order of the members is the order of teardown reversed: f comes last, so the application
// closes while the clock it points to and the three servers are still alive.
struct Updates : ::testing::Test {
  platform::ManualClock clock{Time::FromCivil(2025, 3, 7, 10, 0, 0, 0, 3600)};
  std::unique_ptr<LinkServer> links;
  std::unique_ptr<FeedServer> feedServer;
  std::unique_ptr<Receiver> chat;
  AppFixture f;

  void SetUp() override {
    // This has to come first, as it makes the certificate LinkServer needs. Skipping returns from
    // SetUp and the test body is not run, so app() is not called on a fixture that was never
    // opened.
    if (!testTLS().skip.empty()) GTEST_SKIP() << testTLS().skip;
    links = std::make_unique<LinkServer>();
    feedServer = std::make_unique<FeedServer>();
    chat = std::make_unique<Receiver>();
    core::OpenOptions o;
    o.clock = &clock;
    // One server stands in for both the folder listings and the raw manifest files, so both bases
    // are the same.
    o.outbound.feedAPIBase = feedServer->base;
    o.outbound.feedRawBase = feedServer->base;
    ASSERT_TRUE(f.open(o));
    app().UpdateSettings([&](model::Settings& s) { s.Notify.TeamsURL = chat->url; });
  }
  core::App& app() { return *f.app; }
  // Returns a snapshot, not a live view: call it again after a job to see what the job changed.
  // The id must exist, since the result is dereferenced unchecked.
  model::App stored(const std::string& id) { return *app().Apps->Get(id); }

  // Publishes 7-Zip <version> whose x64 MSI link serves bytes; the manifest names hashOf's digest.
  void publish7zip(const std::string& version, const std::string& bytes, const std::string& hashOf) {
    // For version 26.02 the path is /a/7z-26.02-x64.msi, and its last part becomes the stored file
    // name. bytes and hashOf are separate so that a test can publish a digest the served file does
    // not have; passing the same text twice gives a valid release.
    const std::string path = "/a/7z-" + version + "-x64.msi";
    links->serve(path, bytes);
    feedServer->publish("7zip.7zip", "26.01", version, [&](std::string text) {
      text = ReplaceAll(text, kFixtureURL, links->base + path);
      return ReplaceAll(text, kFixtureSHA, ToUpper(sha256Of(hashOf)));
    });
  }
  std::string create(model::App a) {
    // A failure is recorded but does not stop the test; the empty id then makes the following
    // steps fail. The error text is read only when the expectation fails, so made.error() is not
    // touched on success.
    auto made = core::CreateApp(app(), std::move(a), "a");
    EXPECT_TRUE(made) << made.error().Message();
    return made ? made->ID : "";
  }
  std::string winget(const std::string& name, const std::string& mode) {
    model::App a;
    a.Name = name;
    a.UpdateMode = mode;
    a.Source = {"winget", "7zip.7zip", "", ""};
    return create(a);
  }

  // Runs a job now in this thread and returns it finished, with the progress it reported.
  struct Run {
    model::Job job;
    std::vector<std::pair<int, std::string>> progress;  // while running
  };
  Run run(const model::Job& queued) {
    // Subscribing comes before the job runs, or its first reports would be lost. runJob returns
    // when the job has finished, so the events can then be drained with TryNext, without waiting.
    auto [sub, cancel] = app().Events->Subscribe();
    app().JobsRunner().runJob(queued.ID);
    // The job is read again because queued is a copy from before the run and still has the old
    // status and message.
    Run out{*app().Jobs->Get(queued.ID), {}};
    while (auto e = sub->TryNext()) {
      // Filtering is by type and status, not by job id, so the recorded progress belongs to this
      // job only as long as no other job runs at the same time.
      if (e->Type != "job") continue;
      auto j = json::parse(e->Data.Text).as_object();
      if (j.at("status").as_string() != "running") continue;
      std::pair<int, std::string> p{static_cast<int>(j.at("progress").as_int64()),
                                    std::string(j.at("message").as_string())};
      // Repeated reports with the same percentage and message are folded into one, which lets
      // tests compare exact lists. A pair that returns after a different one is kept.
      if (out.progress.empty() || out.progress.back() != p) out.progress.push_back(p);
    }
    cancel();
    return out;
  }
  // Enqueues a fresh job even when creating the application already queued one; that earlier job
  // is simply left alone.
  Run check(const std::string& id) { return run(app().Enqueue("app-check", "Check", id)); }
};

using Progress = std::vector<std::pair<int, std::string>>;

}  // namespace

TEST_F(Updates, WingetFirstDownloadGoesToProductionWithThePackageMetadata) {
  // 12 MiB passes the 8 MiB mark once. A third report would need about 16 MiB, so the size fixes
  // the count of five reports expected below.
  const std::string installer = std::string(12 << 20, 'M');  // two progress reports: first read, +8 MiB
  publish7zip("26.01", installer, installer);
  // Its installer manifest is left unedited, so choosing 16.04 by mistake would show in the
  // version as well as in SourceURL.
  feedServer->publish("7zip.7zip", "26.01", "16.04", [](std::string t) { return t; });  // older

  const std::string id = winget("7-Zip", "download");
  auto first = app().Jobs->Find([&](const model::Job& j) { return j.Ref == id; });
  ASSERT_EQ(first.size(), 1u);  // queued by the creation
  auto r = run(first[0]);
  ASSERT_EQ(model::Text(r.job.Status), "done") << r.job.Message;
  // Three steps and two byte counts. A completed download ends without a running report at 100,
  // unlike the "Already have" answer further down.
  ASSERT_EQ(r.progress.size(), 5u);
  EXPECT_EQ(Progress(r.progress.begin(), r.progress.begin() + 3),
            (Progress{{0, ""}, {5, "Checking winget for 7zip.7zip"}, {15, "Downloading 26.01"}}));
  // Reports after the first read (however large it was) and 8 MiB later.
  int mb[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.progress[3 + i].first, 15);
    EXPECT_EQ(std::sscanf(r.progress[3 + i].second.c_str(), "Downloaded %d MB of 26.01", &mb[i]), 1)
        << r.progress[3 + i].second;
  }
  EXPECT_LE(mb[0], 1);
  // 8 MiB after the first count, in whole MB: the first read's fraction and the read that
  // crosses the mark can add up to one more.
  EXPECT_GE(mb[1] - mb[0], 8);
  EXPECT_LE(mb[1] - mb[0], 9);

  auto a = stored(id);
  ASSERT_EQ(a.Versions.size(), 1u);
  const auto& v = a.Versions[0];
  EXPECT_EQ(v.Version, "26.01");
  EXPECT_EQ(v.Origin, "winget");
  EXPECT_EQ(v.SourceURL, links->base + "/a/7z-26.01-x64.msi");
  EXPECT_EQ(v.FileName, "7z-26.01-x64.msi");
  EXPECT_EQ(v.SHA256, sha256Of(installer));
  EXPECT_EQ(v.SilentArgs, "/qn /norestart");
  // The mode is "download", not "publish", yet the version lands in Production: the first version
  // of an application goes there because nothing else could be installed.
  EXPECT_EQ(a.ProductionID, v.ID);
  EXPECT_EQ(a.InstallerType, "msi");  // "wix" in the manifest
  EXPECT_EQ(a.SilentArgs, "/qn /norestart");
  EXPECT_EQ(a.Detection, (model::Detection{"msi", "{23170F69-40C1-2702-2601-000001000000}", "", ""}));
  // The application was created with just a name, a mode and a source. Publisher, installer type,
  // silent arguments and detection were filled in from the manifests.
  EXPECT_EQ(a.Publisher, "Igor Pavlov");
  EXPECT_EQ(a.CheckStatus, "Downloaded 26.01 to Production");
  EXPECT_EQ(a.LatestKnown, "26.01");
  EXPECT_EQ(a.LastChecked, clock.Now());
  EXPECT_EQ(chat->texts(1), std::vector<std::string>{"OLVENK: 7-Zip 26.01 downloaded and placed in Production."});

  // The same version text is known even when the bytes behind it changed.
  publish7zip("26.01", "rebuilt installer", "rebuilt installer");
  // Moving the clock makes the second LastChecked differ from the first, so the later comparison
  // proves that a check which finds nothing new is still recorded.
  clock.Advance(1h);
  auto again = check(id);
  ASSERT_EQ(model::Text(again.job.Status), "done") << again.job.Message;
  EXPECT_EQ(again.progress.back(), (std::pair<int, std::string>{100, "Already have 26.01"}));
  EXPECT_EQ(stored(id).Versions.size(), 1u);
  EXPECT_EQ(stored(id).CheckStatus, "Up to date");
  EXPECT_EQ(stored(id).LastChecked, clock.Now());
  // Still the one GET from the first download: the version text is compared before any installer
  // is requested.
  EXPECT_EQ(links->count("GET"), 1);
}

TEST_F(Updates, AHashMismatchRefusesTheDownload) {
  // The link serves one text while the manifest carries the digest of another.
  publish7zip("26.01", "tampered bytes", "the published installer");
  const std::string id = winget("7-Zip", "publish");
  auto r = check(id);
  const std::string want = "Download failed: download failed verification: expected SHA-256 " +
                           sha256Of("the published installer") + ", got " + sha256Of("tampered bytes");
  EXPECT_EQ(model::Text(r.job.Status), "failed");
  EXPECT_EQ(r.job.Message, want);
  auto a = stored(id);
  EXPECT_TRUE(a.Versions.empty());
  EXPECT_EQ(a.CheckStatus, want);
  // The version found in the feed is remembered although its file was refused. No version and no
  // blob are left, so the rejected bytes do not stay in the store.
  EXPECT_EQ(a.LatestKnown, "26.01");
  EXPECT_TRUE(core::listBlobs(app()).empty());
}

TEST_F(Updates, NotifyModeDownloadsOnlyTheFirstVersion) {
  publish7zip("26.01", "first installer", "first installer");
  // Notify mode still downloads when the application has no version at all; from the second
  // version on it just reports.
  const std::string id = winget("7-Zip", "notify");
  auto first = check(id);
  ASSERT_EQ(model::Text(first.job.Status), "done") << first.job.Message;
  EXPECT_EQ(stored(id).CheckStatus, "Downloaded 26.01 to Production");
  // Each notice is posted on a thread of its own: the first has arrived before the second is due.
  EXPECT_EQ(chat->texts(1), std::vector<std::string>{"OLVENK: 7-Zip 26.01 downloaded and placed in Production."});

  publish7zip("26.02", "second installer", "second installer");
  auto second = check(id);
  ASSERT_EQ(model::Text(second.job.Status), "done") << second.job.Message;
  EXPECT_EQ(second.progress.back(),
            (std::pair<int, std::string>{100, "New version 26.02 available (download not automatic)"}));
  auto a = stored(id);
  EXPECT_EQ(a.Versions.size(), 1u);
  EXPECT_EQ(a.CheckStatus, "Version 26.02 is available");
  // LatestKnown moves ahead of what is stored, since it records what the feed offers and not what
  // was downloaded.
  EXPECT_EQ(a.LatestKnown, "26.02");
  EXPECT_EQ(links->count("GET"), 1);  // the second installer was never fetched
  EXPECT_EQ(chat->texts(2),
            (std::vector<std::string>{"OLVENK: 7-Zip 26.01 downloaded and placed in Production.",
                                      "OLVENK: 7-Zip 26.02 is available. Download it from Applications."}));
}

TEST_F(Updates, FeedFailuresAreLeftInTheCheckStatus) {
  publish7zip("26.01", "x", "x");
  const std::string id = winget("7-Zip", "download");
  // The path is the listing of the package's version folders. A 403 there is reported as the rate
  // limit, and the check ends before any version is known, so LatestKnown stays empty while
  // LastChecked is set.
  feedServer->control(R"({"status": {"/repos/microsoft/winget-pkgs/contents/manifests/7/7zip/7zip": 403}})");
  auto limited = check(id);
  const std::string want = "Check failed: GitHub rate limit reached; add a GitHub token in Settings or wait an hour";
  EXPECT_EQ(model::Text(limited.job.Status), "failed");
  EXPECT_EQ(limited.job.Message, want);
  EXPECT_EQ(stored(id).CheckStatus, want);
  EXPECT_EQ(stored(id).LastChecked, clock.Now());
  EXPECT_TRUE(stored(id).LatestKnown.empty());

  model::App missing;
  missing.Name = "Nothing";
  missing.Source = {"winget", "Nobody.Nothing", "", ""};
  const std::string other = create(missing);
  // The forced 403 is still in place but covers just the 7-Zip path, so this package gets its own
  // "not found" answer.
  EXPECT_EQ(check(other).job.Message, "Check failed: winget package Nobody.Nothing was not found");
}

TEST_F(Updates, LinkFingerprintsDecideWhatIsNew) {
  const json::object v1 = {{"etag", "\"a1\""},
                           {"lastModified", "Tue, 02 Jan 2024 03:04:05 GMT"},
                           {"disposition", "attachment; filename=\"Tool Setup 1.0.exe\";"}};
  links->serve("/tool/latest", "tool version one", v1);
  model::App a;
  a.Name = "Tool";
  a.UpdateMode = "download";
  a.SilentArgs = "/S";
  a.Source = {"url", "", links->base + "/tool/latest", ""};
  const std::string id = create(a);
  // A fingerprint is the ETag, the Last-Modified text and the size joined by "|". The ETag keeps
  // its quotes, and "tool version one" is 16 bytes long.
  const std::string fp1 = "\"a1\"|Tue, 02 Jan 2024 03:04:05 GMT|16";

  auto first = check(id);
  ASSERT_EQ(model::Text(first.job.Status), "done") << first.job.Message;
  EXPECT_EQ(first.progress[1], (std::pair<int, std::string>{5, "Checking " + links->base + "/tool/latest"}));
  auto stored1 = stored(id);
  ASSERT_EQ(stored1.Versions.size(), 1u);
  // A plain link carries no version, so the clock's date becomes the version text.
  EXPECT_EQ(stored1.Versions[0].Version, "2025.03.07");
  EXPECT_EQ(stored1.Versions[0].FileName, "Tool Setup 1.0.exe");
  EXPECT_EQ(stored1.Versions[0].Origin, "url");
  EXPECT_EQ(stored1.Versions[0].SilentArgs, "/S");
  // The fingerprint is kept in the version's Notes, which is where the next check finds the value
  // to compare with.
  EXPECT_EQ(stored1.Versions[0].Notes, fp1);
  EXPECT_EQ(stored1.CheckStatus, "Downloaded 2025.03.07 to Production");

  // Unchanged fingerprint: no download at all.
  auto same = check(id);
  EXPECT_EQ(model::Text(same.job.Status), "done");
  EXPECT_EQ(same.progress.back(), (std::pair<int, std::string>{100, "Already up to date"}));
  EXPECT_EQ(links->count("GET"), 1);

  // Same bytes under a new fingerprint: refused as a duplicate, and the fingerprint is kept so
  // the next check is quiet again.
  json::object v1b = v1;
  v1b["etag"] = "\"a2\"";
  links->serve("/tool/latest", "tool version one", v1b);
  auto dup = check(id);
  EXPECT_EQ(model::Text(dup.job.Status), "failed");
  EXPECT_EQ(dup.job.Message, "Download failed: This installer is already stored as version 2025.03.07");
  EXPECT_EQ(stored(id).CheckStatus, dup.job.Message);
  EXPECT_EQ(stored(id).Versions.size(), 1u);
  // The job failed, yet the stored version's Notes now hold the new ETag. Without that, each later
  // check would download the same bytes again only to refuse them.
  EXPECT_EQ(stored(id).Versions[0].Notes, "\"a2\"|Tue, 02 Jan 2024 03:04:05 GMT|16");
  EXPECT_EQ(check(id).progress.back().second, "Already up to date");

  // New bytes the next day: a pilot version, stamped with its own fingerprint.
  clock.Advance(24h);
  links->serve("/tool/latest", "tool version two!", {{"etag", "\"b1\""}});
  auto second = check(id);
  ASSERT_EQ(model::Text(second.job.Status), "done") << second.job.Message;
  auto stored2 = stored(id);
  ASSERT_EQ(stored2.Versions.size(), 2u);
  EXPECT_EQ(stored2.PilotID, stored2.Versions[1].ID);
  EXPECT_EQ(stored2.Versions[1].Version, "2025.03.08");
  EXPECT_EQ(stored2.Versions[1].FileName, "installer.exe");  // no name in the link
  // A header the server does not send leaves its field empty, hence the two bars in a row; "tool
  // version two!" has 17 bytes.
  EXPECT_EQ(stored2.Versions[1].Notes, "\"b1\"||17");
  EXPECT_EQ(stored2.CheckStatus, "Downloaded 2025.03.08 to Pilot");
  EXPECT_EQ(chat->texts(2).back(), "OLVENK: Tool 2025.03.08 downloaded and placed in Pilot.");

  // A link that stops answering fails the check without touching the versions.
  links->serve("/tool/latest", "", {{"status", 500}});
  auto broken = check(id);
  EXPECT_EQ(model::Text(broken.job.Status), "failed");
  EXPECT_TRUE(broken.job.Message.starts_with("Check failed: " + links->base + "/tool/latest returned 500"))
      << broken.job.Message;
  // Comparing the whole list also covers Notes, so a failed check keeps the last good fingerprint.
  EXPECT_EQ(stored(id).Versions, stored2.Versions);
}

TEST_F(Updates, CheckAllSkipsOffAndManualApplications) {
  publish7zip("26.01", "zip installer", "zip installer");
  links->serve("/tool.exe", "tool", {{"etag", "\"t\""}});
  // Four applications, two of which qualify: this one is off, "Inhouse" has no source, and "Tool"
  // and "Broken" are checked.
  const std::string off = winget("7-Zip", "off");
  model::App tool;
  tool.Name = "Tool";
  tool.UpdateMode = "download";
  tool.Source = {"url", "", links->base + "/tool.exe", ""};
  const std::string toolID = create(tool);
  model::App manual;
  manual.Name = "Inhouse";
  manual.UpdateMode = "download";
  const std::string manualID = create(manual);
  model::App broken;
  broken.Name = "Broken";
  broken.UpdateMode = "notify";
  broken.Source = {"winget", "Nobody.Nothing", "", ""};
  const std::string brokenID = create(broken);

  auto all = run(core::QueueAllAppsCheck(app()));
  ASSERT_EQ(model::Text(all.job.Status), "done") << all.job.Message;
  // The count includes "Broken", whose check fails. One failing application neither stops the
  // others nor fails the whole job; its error is found in its own CheckStatus.
  EXPECT_EQ(all.job.Message, "Checked 2 applications");
  EXPECT_EQ(all.job.Progress, 100);
  int checking = 0;
  for (const auto& [pct, message] : all.progress) {
    if (message == "Checking Tool" || message == "Checking Broken") {
      // With two applications the percentages are 0 of 2 and 1 of 2, so 0 and 50. Which one comes
      // first is left open.
      EXPECT_TRUE(pct == 0 || pct == 50) << message << " at " << pct;
      ++checking;
    }
    EXPECT_NE(message, "Checking 7-Zip");
  }
  EXPECT_EQ(checking, 2);
  EXPECT_EQ(stored(toolID).Versions.size(), 1u);
  EXPECT_EQ(stored(brokenID).CheckStatus, "Check failed: winget package Nobody.Nothing was not found");
  EXPECT_TRUE(stored(off).LastChecked.IsZero());
  EXPECT_TRUE(stored(manualID).LastChecked.IsZero());

  // A single check of an application in mode "off" still downloads.
  auto single = check(off);
  ASSERT_EQ(model::Text(single.job.Status), "done") << single.job.Message;
  EXPECT_EQ(stored(off).CheckStatus, "Downloaded 26.01 to Production");
}

TEST_F(Updates, ManualApplicationsAndInternetOffAreRefused) {
  model::App manual;
  manual.Name = "Inhouse";
  const std::string manualID = create(manual);
  EXPECT_EQ(check(manualID).job.Message, "This application is updated by uploading new versions");
  const std::string id = winget("7-Zip", "download");
  app().UpdateSettings([](model::Settings& s) { s.Internet = false; });
  EXPECT_EQ(check(id).job.Message, "Internet access is turned off in Settings \xE2\x86\x92 Updates");
  // The refusal comes before anything is recorded, so the application still counts as never
  // checked. This differs from a feed failure, which does set LastChecked.
  EXPECT_TRUE(stored(id).LastChecked.IsZero());
}
