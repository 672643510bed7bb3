// The feed client against a local server on loopback that plays the hosting service (a
// contents-API listing and raw files from the real manifests) and plain download hosts.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "updates/feed/client.h"
#include "updates/feed/package_id.h"

using namespace olvenk;
using namespace olvenk::feed;
using namespace std::chrono_literals;
using olvenk::testing::ChildProcess;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Starts a local Python server as a child process and checks the feed client by what it returns
// and by which requests reach that server. A FeedServer and its child share one temporary folder:
// the tests put manifests, downloads and control rules there, and the child leaves its port and a
// request log there. Clients built by client() send both API and raw traffic to that server. A
// typical test fills the folder, calls the client, then compares the result and the log. The log
// grows during a test, so request counts and indexes include the earlier calls.
constexpr const char* kAPIPath = "/repos/microsoft/winget-pkgs/contents/manifests/";
constexpr const char* kRawPath = "/microsoft/winget-pkgs/master/manifests/";

struct Request {
  std::string method, path;
  boost::json::object headers;
  bool has(const char* h) const { return headers.contains(h); }
  // An absent header reads as "", since at() would throw for a missing key. Use has() where absent
  // and empty must be told apart.
  std::string header(const char* h) const { return has(h) ? std::string(headers.at(h).as_string()) : ""; }
};

// The Python server with its repository folder; one per test.
class FeedServer {
 public:
  explicit FeedServer(const std::string& host = "127.0.0.1") {
    proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{"python3", TestData("updates/feed_server.py"),
                                                                    dir_ / "port", dir_ / "log", dir_.path(), host});
    // The port is learned from this file, so base cannot be built before the wait ends. A
    // constructor cannot use ASSERT, so a failed start is only recorded and the test runs on with
    // an address that has no port.
    std::string port = WaitForFile(dir_ / "port");
    EXPECT_FALSE(port.empty()) << "feed server did not start";
    base = "http://" + host + ":" + port;
  }

  // A version folder of a package holding copies of a fixture folder's files, or nothing.
  void addVersion(const std::string& id, const std::string& version, const std::string& fixtureVersion = "") {
    // For 7zip.7zip and 26.01 this is repo/7/7zip/7zip/26.01, the layout that the listing and raw
    // addresses in the tests mirror.
    auto folder = dir_ / ("repo/" + manifestPath(id) + "/" + version);
    fs::create_directories(folder);
    if (fixtureVersion.empty()) return;
    for (const auto& e : fs::directory_iterator(Fixture("winget/" + id + "/" + fixtureVersion))) {
      // copy_file without options refuses an existing target, so adding the same version and
      // fixture twice to one server throws.
      fs::copy_file(e.path(), folder + "/" + e.path().filename().string());
    }
  }
  void addFile(const std::string& rel, const std::string& text) { WriteText(dir_ / ("repo/" + rel), text); }
  void addDownload(const std::string& name, const std::string& bytes) { WriteText(dir_ / ("files/" + name), bytes); }
  // Each call replaces the whole file, so earlier rules are gone and "{}" removes them all.
  void control(const std::string& json) { WriteText(dir_ / "control.json", json); }

  std::vector<Request> requests() const {
    std::vector<Request> out;
    // Reads the whole log again from the start, one JSON object per line. The piece after the last
    // newline is empty and is skipped.
    for (const auto& line : Split(ReadText(dir_ / "log"), "\n")) {
      if (line.empty()) continue;
      auto o = boost::json::parse(line).as_object();
      out.push_back(
          {std::string(o["method"].as_string()), std::string(o["path"].as_string()), o["headers"].as_object()});
    }
    return out;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
  }

  Client client(const std::string& token = "") const {
    ClientOptions o;
    // This base ends in a slash and rawBase does not. The paths the tests expect hold a single
    // slash in both cases.
    o.apiBase = base + "/";
    o.rawBase = base;
    o.githubToken = token;
    return Client(o);
  }

  std::string base;

 private:
  // Declared before proc_ and so destroyed after it: the child's object goes first, and the folder
  // it works in is removed last.
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
};

// Each call starts a new 20 s deadline, so a slow step does not use up the time of the next one,
// and a hung server ends in an error instead of blocking the run.
Context ctx() { return Context::WithTimeout(20s); }

std::string raw(const std::string& rel) { return std::string(kRawPath) + rel; }

}  // namespace

TEST(WingetLatest, NewestVersionWithItsLocale) {
  FeedServer s;
  s.addVersion("7zip.7zip", "26.01", "26.01");
  s.addVersion("7zip.7zip", "16.0.4", "16.0.4");
  s.addVersion("7zip.7zip", "9.20");
  s.addVersion("7zip.7zip", "23.01.1");
  s.addVersion("7zip.7zip", "AUTOPILOT");
  s.addFile("7/7zip/7zip/.validation", "{}");
  s.addFile("7/7zip/7zip/1.0.txt", "a file, not a folder");
  auto c = s.client();

  auto versions = c.WingetVersions(ctx(), "7zip.7zip");
  ASSERT_TRUE(versions) << versions.error().Message();
  // Versions compare by number: 9.20 comes last, though text order would put it first. AUTOPILOT
  // is left out although it is a folder, and so are the two plain files, one of them named like a
  // version.
  EXPECT_EQ(*versions, (std::vector<std::string>{"26.01", "23.01.1", "16.0.4", "9.20"}));

  auto got = c.WingetLatest(ctx(), "7zip.7zip", "x64");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Version, "26.01");
  EXPECT_EQ(got->URL, "https://7-zip.org/a/7z2601-x64.msi");
  EXPECT_EQ(got->SHA256, "a47ea8dcf8bc08e6de474cae77c828e031fa22cb528f6095defffebf11cd02f2");
  EXPECT_EQ(got->InstallerType, "wix");
  EXPECT_EQ(got->SilentArgs, "/qn /norestart");
  EXPECT_EQ(got->FileName, "7z2601-x64.msi");
  EXPECT_EQ(got->Publisher, "Igor Pavlov");
  EXPECT_EQ(got->Name, "7-Zip");

  auto reqs = s.requests();
  // One listing from WingetVersions, then a listing, the installer manifest and the locale file
  // from WingetLatest. The listing is fetched again rather than kept from the first call.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, std::string(kAPIPath) + "7/7zip/7zip");
  EXPECT_EQ(reqs[2].path, raw("7/7zip/7zip/26.01/7zip.7zip.installer.yaml"));
  EXPECT_EQ(reqs[3].path, raw("7/7zip/7zip/26.01/7zip.7zip.locale.en-US.yaml"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("user-agent"), "OLVENK") << r.path;
    EXPECT_FALSE(r.has("authorization")) << r.path;
    // The comparison works both ways: a listing must send the GitHub media type, and a raw request
    // must not, though it could carry another Accept value.
    EXPECT_EQ(r.has("accept") && r.header("accept") == "application/vnd.github+json", r.path.starts_with(kAPIPath))
        << r.path;
  }
}

TEST(WingetLatest, FallsBackToSingleFileAndOlderVersions) {
  FeedServer s;
  s.addVersion("7zip.7zip", "26.02");  // empty folder: neither manifest exists
  s.addVersion("7zip.7zip", "26.01");  // a version manifest only: no installers
  s.addFile("7/7zip/7zip/26.01/7zip.7zip.yaml", ReadText(Fixture("winget/7zip.7zip/26.01/7zip.7zip.yaml")));
  s.addVersion("7zip.7zip", "16.0.4", "16.0.4");  // single-file manifest, no locale file
  auto c = s.client();

  auto got = c.WingetLatest(ctx(), "7zip.7zip", "x64");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Version, "16.0.4");
  EXPECT_EQ(got->URL, "https://www.7-zip.org/a/7z1604-x64.msi");
  // A missing locale file leaves publisher and name empty; it does not fail the version.
  EXPECT_EQ(got->Publisher, "");
  EXPECT_EQ(got->Name, "");
  EXPECT_EQ(s.paths(), (std::vector<std::string>{
                           std::string(kAPIPath) + "7/7zip/7zip",
                           raw("7/7zip/7zip/26.02/7zip.7zip.installer.yaml"),
                           raw("7/7zip/7zip/26.02/7zip.7zip.yaml"),
                           raw("7/7zip/7zip/26.01/7zip.7zip.installer.yaml"),
                           raw("7/7zip/7zip/26.01/7zip.7zip.yaml"),
                           raw("7/7zip/7zip/16.0.4/7zip.7zip.installer.yaml"),
                           raw("7/7zip/7zip/16.0.4/7zip.7zip.yaml"),
                           raw("7/7zip/7zip/16.0.4/7zip.7zip.locale.en-US.yaml"),
                       }));

  // A fourth, newer broken version pushes the good one out of the three tried: the last
  // failure is the result and the fourth is never asked for.
  s.addVersion("7zip.7zip", "27.0");
  // The order is now 27.0, 26.02, 26.01, 16.0.4. The first two have no manifest at all, while
  // 26.01 has one without installers, so the last failure is about the installer and not about a
  // missing file.
  got = c.WingetLatest(ctx(), "7zip.7zip", "x64");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no x64 machine-wide installer in this package");
  auto paths = s.paths();
  // Eight requests from the first call, one new listing, and two manifest names for each of three
  // versions make 15. The loop starts at 8 because the first call did ask for 16.0.4.
  ASSERT_EQ(paths.size(), 8u + 1u + 2 * 3u);
  for (std::size_t i = 8; i < paths.size(); ++i) EXPECT_EQ(paths[i].find("16.0.4"), std::string::npos) << paths[i];
}

TEST(WingetInstaller, VersionFolderNamesAndMissingPackageVersion) {
  FeedServer s;
  s.addVersion("Notepad++.Notepad++", "8.3.3 (x64)", "8.3.3");
  s.addFile("e/Example/Tool/2.0/Example.Tool.installer.yaml",
            "Installers:\n- Architecture: x64\n  InstallerType: inno\n  InstallerUrl: https://h/tool.exe\n");
  auto c = s.client();

  auto npp = c.WingetInstaller(ctx(), "Notepad++.Notepad++", "8.3.3 (x64)", "x64");
  ASSERT_TRUE(npp) << npp.error().Message();
  EXPECT_EQ(npp->Publisher, "Notepad++ Team");
  // The space is encoded while the brackets and plus signs stay as they are. As the very first
  // request, it also shows that a known version is fetched without a listing.
  EXPECT_EQ(s.paths().front(), raw("n/Notepad++/Notepad++/8.3.3%20(x64)/Notepad++.Notepad++.installer.yaml"));

  auto tool = c.WingetInstaller(ctx(), "Example.Tool", "2.0", "");
  ASSERT_TRUE(tool) << tool.error().Message();
  // The manifest has no PackageVersion, so the version passed in is reported. It has no switches
  // either, so the silent arguments below are the defaults for inno.
  EXPECT_EQ(tool->Version, "2.0");
  EXPECT_EQ(tool->SilentArgs, "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-");

  // A folder name from a listing cannot add steps to the address.
  auto evil = c.WingetInstaller(ctx(), "Example.Tool", "1/../../../../x", "");
  ASSERT_FALSE(evil);
  auto last = s.paths().back();
  // Every slash in the name becomes %2F, so the whole name stays one path segment between two real
  // slashes.
  EXPECT_NE(last.find("/1%2F..%2F..%2F..%2F..%2Fx/"), std::string::npos) << last;
}

TEST(FeedClient, RepositoryStatuses) {
  FeedServer s;
  s.addVersion("7zip.7zip", "26.01", "26.01");
  // Makes the package folder exist with only a file in it, which must be reported differently from
  // a package that is not there.
  s.addFile("v/VideoLAN/VLC/readme.md", "no version folders");
  auto c = s.client();
  std::string listing = std::string(kAPIPath) + "7/7zip/7zip";
  std::string installer = raw("7/7zip/7zip/26.01/7zip.7zip.installer.yaml");

  struct Case {
    std::string control;
    std::string want;
  };
  // The pieces join to a rule such as {"status": {"/repos/...": 403}}, keyed by request path. The
  // three body rules answer with an object in place of the list, a name that is a number, and a
  // list without its closing bracket; all give the same message.
  const Case cases[] = {
      {R"({"status": {")" + listing + R"(": 403}})",
       "GitHub rate limit reached; add a GitHub token in Settings or wait an hour"},
      {R"({"status": {")" + listing + R"(": 429}})",
       "GitHub rate limit reached; add a GitHub token in Settings or wait an hour"},
      {R"({"status": {")" + listing + R"(": 500}})",
       s.base + "/" + listing.substr(1) + " returned 500 Internal Server Error"},
      {R"({"body": {")" + listing + R"(": "{\"message\": \"Moved\"}"}})", "unexpected response listing 7zip.7zip"},
      {R"({"body": {")" + listing + R"(": "[{\"name\": 1, \"type\": \"dir\"}]"}})",
       "unexpected response listing 7zip.7zip"},
      {R"({"body": {")" + listing + R"(": "[{\"name\": \"1.0\", \"type\": \"dir\"}"}})",
       "unexpected response listing 7zip.7zip"},
      // a raw request refused by the rate limit is not taken for a missing file
      {R"({"status": {")" + installer + R"(": 429}})",
       "GitHub rate limit reached; add a GitHub token in Settings or wait an hour"},
      {R"({"status": {")" + installer + R"(": 502}})", s.base + installer + " returned 502 Bad Gateway"},
  };
  for (const auto& cs : cases) {
    s.control(cs.control);
    // 26.01 is the only version here, so there is no older one whose success could hide a failure
    // on its installer file.
    auto got = c.WingetLatest(ctx(), "7zip.7zip", "x64");
    ASSERT_FALSE(got) << cs.control;
    EXPECT_EQ(got.error().Message(), cs.want) << cs.control;
  }
  // Removes the last rule, which would otherwise stay in force for the calls below.
  s.control("{}");

  auto missing = c.WingetVersions(ctx(), "Nobody.Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "winget package Nobody.Nothing was not found");
  // The message names the package, yet the error still matches kNotFound, so a caller can test the
  // kind without reading the text.
  EXPECT_TRUE(missing.error().Is(kNotFound));

  auto empty = c.WingetVersions(ctx(), "VideoLAN.VLC");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no versions published for VideoLAN.VLC");

  auto noFile = c.WingetInstaller(ctx(), "7zip.7zip", "1.0", "x64");
  ASSERT_FALSE(noFile);
  EXPECT_TRUE(noFile.error().Is(kNotFound));
  EXPECT_EQ(noFile.error().Message(), "not found");
}

TEST(FeedClient, InvalidIDsNeverReachTheNetwork) {
  FeedServer s;
  auto c = s.client("token");
  for (std::string id : {"../../etc.passwd", "Google..Chrome", "Chrome", "a.b/c", "a.b?x=1", "a.b c", ""}) {
    auto v = c.WingetVersions(ctx(), id);
    ASSERT_FALSE(v) << id;
    EXPECT_EQ(v.error().Message(), Quote(id) + " is not a valid winget package ID");
    EXPECT_FALSE(c.WingetLatest(ctx(), id, "x64"));
    EXPECT_FALSE(c.WingetInstaller(ctx(), id, "1.0", "x64"));
  }
  // Covers 21 calls, seven IDs through three methods. A log that was never written reads as "" and
  // counts as no requests.
  EXPECT_TRUE(s.requests().empty());
}

TEST(FeedClient, TokenGoesOnlyToTheAPIHost) {
  FeedServer s;
  // Differs from the first server in its host address and not just in its port, so the redirect
  // below really leaves the API host.
  FeedServer other("127.0.0.2");
  s.addVersion("7zip.7zip", "26.01", "26.01");
  auto c = s.client("ghp_example0123");

  ASSERT_TRUE(c.WingetLatest(ctx(), "7zip.7zip", "x64"));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer ghp_example0123");
  EXPECT_FALSE(reqs[1].has("authorization"));
  EXPECT_FALSE(reqs[2].has("authorization"));

  // An API answer that redirects elsewhere does not take the token along.
  std::string listing = std::string(kAPIPath) + "7/7zip/7zip";
  s.control(R"({"redirect": {")" + listing + R"(": ")" + other.base + listing + R"("}})");
  EXPECT_FALSE(c.WingetVersions(ctx(), "7zip.7zip"));  // the other host has no such package
  // Proves that the redirect was followed; without this, the missing header on the next line would
  // show nothing.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has("authorization"));

  // A token that would break the header line is never sent.
  auto broken = s.client("abc\r\nX-Injected: 1");
  auto got = broken.WingetVersions(ctx(), "7zip.7zip");
  ASSERT_FALSE(got);
  // The message must not repeat the token, since errors may be shown or logged.
  EXPECT_EQ(got.error().Message().find("abc"), std::string::npos);
  // Three requests from WingetLatest plus the redirected listing. The client with the broken token
  // adds none.
  EXPECT_EQ(s.requests().size(), 4u);
}

TEST(FeedClient, BodiesAreCutAtTheirCaps) {
  FeedServer s;
  // An arm64 installer in the first 8 MiB and an x64 one after them: the x64 one is never read.
  std::string text =
      "PackageVersion: 1.0\nInstallers:\n- Architecture: arm64\n  InstallerType: msi\n"
      "  InstallerUrl: https://h/arm.msi\n";
  // A YAML comment line, so the text stays valid wherever the cap cuts the padding. The loop runs
  // to 1 MiB past the cap, which puts the x64 entry well outside it.
  std::string pad = "# " + std::string(1000, 'p') + "\n";
  while (text.size() < kManifestCap + (1 << 20)) text += pad;
  text += "- Architecture: x64\n  InstallerType: msi\n  InstallerUrl: https://h/x64.msi\n";
  s.addFile("b/Big/Manifest/1.0/Big.Manifest.installer.yaml", text);
  auto c = s.client();
  auto arm = c.WingetInstaller(ctx(), "Big.Manifest", "1.0", "arm64");
  ASSERT_TRUE(arm) << arm.error().Message();
  // The cut itself is not an error for a manifest: what was read is parsed, and the x64 entry is
  // simply absent. Fetch below treats an oversized body as a failure instead.
  auto x64 = c.WingetInstaller(ctx(), "Big.Manifest", "1.0", "x64");
  ASSERT_FALSE(x64);
  EXPECT_EQ(x64.error().Message(), "no x64 machine-wide installer in this package");

  // One byte over the limit, the smallest body that must be refused. The message gives the limit
  // and not the size of the body.
  std::string big = s.base + "/bytes?n=" + std::to_string(kFetchCap + 1);
  auto fetched = c.Fetch(ctx(), big);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().Message(), big + " is larger than 268435456 bytes");
}

TEST(FeedClient, ProbeURL) {
  FeedServer s;
  s.addDownload("setup.bin", std::string(12345, 'x'));
  s.addDownload("My Tool.exe", "MZ");
  auto c = s.client();

  auto p = c.ProbeURL(ctx(), s.base + "/files/setup.bin");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->ETag, "\"etag-12345\"");
  EXPECT_EQ(p->LastModified, "Tue, 02 Jan 2024 03:04:05 GMT");
  EXPECT_EQ(p->Length, 12345);
  EXPECT_EQ(p->FileName, "setup.bin");
  // ETag, Last-Modified and length joined by bars, so a change in one of them changes the
  // fingerprint.
  EXPECT_EQ(p->Fingerprint(), "\"etag-12345\"|Tue, 02 Jan 2024 03:04:05 GMT|12345");
  EXPECT_EQ(s.requests().back().method, "HEAD");
  EXPECT_EQ(s.requests().back().header("user-agent"), "OLVENK");

  auto moved = c.ProbeURL(ctx(), s.base + "/redirect?to=/files/My%20Tool.exe");
  ASSERT_TRUE(moved) << moved.error().Message();
  // Name and length both come from the redirect's target: the name is decoded from the final
  // address, and 2 is the size of "MZ".
  EXPECT_EQ(moved->FileName, "My Tool.exe");
  EXPECT_EQ(moved->Length, 2);

  auto chunked = c.ProbeURL(ctx(), s.base + "/chunked");
  ASSERT_TRUE(chunked) << chunked.error().Message();
  // Without a declared length the value is -1, which keeps it apart from an empty file. With no
  // ETag or date either, the fingerprint is only "||-1" and cannot show a change.
  EXPECT_EQ(chunked->Length, -1);
  EXPECT_EQ(chunked->Fingerprint(), "||-1");
  EXPECT_EQ(chunked->FileName, "installer.exe");

  // A name is cut down to its last part, for both kinds of slash. The C: row sends doubled
  // backslashes, which are escapes inside a quoted value. When nothing usable is left, as with
  // "..", or no name is given, the result is installer.exe.
  const std::pair<const char*, const char*> dispositions[] = {
      {"attachment; filename=plain.msi", "plain.msi"},
      {"attachment; filename=\"Report 1.exe\"", "Report 1.exe"},
      {"attachment; filename=\"a.exe\"; size=3", "a.exe"},
      {"attachment; filename=\"../../evil.exe\"", "evil.exe"},
      {"attachment; filename=\"C:\\\\Temp\\\\x.msi\"", "x.msi"},
      {"attachment; filename=\"..\"", "installer.exe"},
      {"inline", "installer.exe"},
  };
  for (const auto& [cd, want] : dispositions) {
    std::string q;
    // Encodes every byte, so that quotes, semicolons and spaces pass through the query unchanged;
    // a semicolon becomes %3B. The unsigned type keeps each value within two hex digits.
    for (unsigned char ch : std::string(cd)) q += fmt::format("%{:02X}", ch);
    auto d = c.ProbeURL(ctx(), s.base + "/disposition?cd=" + q);
    ASSERT_TRUE(d) << cd;
    EXPECT_EQ(d->FileName, want) << cd;
  }

  auto missing = c.ProbeURL(ctx(), s.base + "/files/none.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), s.base + "/files/none.exe returned 404 Not Found");

  // Only http and https, also after a redirect.
  EXPECT_FALSE(c.ProbeURL(ctx(), "file:///etc/passwd"));
  EXPECT_FALSE(c.ProbeURL(ctx(), s.base + "/redirect?to=file:///etc/passwd"));
  EXPECT_FALSE(c.Fetch(ctx(), "ftp://127.0.0.1/x"));
}

TEST(FeedClient, DownloadStreamsToTheConsumer) {
  FeedServer s;
  auto c = s.client();
  const std::size_t n = 5'000'000;

  std::size_t total = 0;
  bool pattern = true;
  auto st = c.Download(ctx(), s.base + "/bytes?n=" + std::to_string(n), [&](Reader& body) -> Status {
    std::vector<char> buf(1 << 20);
    for (;;) {
      auto got = body.Read(buf);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
      // The position counts from the start of the whole body, because a read may end anywhere in
      // the pattern. With total 20 and i 3 the byte must be '7', as 23 % 16 is 7. For this, total
      // may grow only after the loop.
      for (std::size_t i = 0; i < *got; ++i) pattern &= buf[i] == "0123456789abcdef"[(total + i) % 16];
      total += *got;
    }
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(total, n);
  EXPECT_TRUE(pattern);

  // The consumer's error is the result.
  auto mine = c.Download(ctx(), s.base + "/bytes?n=10", [](Reader&) -> Status { return Fail("disk full"); });
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error().Message(), "disk full");

  // A consumer that stops early closes a body far larger than memory.
  auto start = std::chrono::steady_clock::now();
  auto early = c.Download(ctx(), s.base + "/bytes?n=100000000000", [](Reader& body) -> Status {
    char buf[4096];
    auto got = body.Read(buf);
    if (!got) return std::unexpected(got.error());
    return {};
  });
  EXPECT_TRUE(early);
  // Reading the remaining 100 GB would take far longer, so the bound shows that the rest is
  // dropped and not drained.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  bool called = false;
  auto missing = c.Download(ctx(), s.base + "/files/none.exe", [&](Reader&) -> Status {
    called = true;
    return {};
  });
  ASSERT_FALSE(missing);
  // The status is checked before the consumer runs, so an error page never reaches it as if it
  // were the file.
  EXPECT_EQ(missing.error().Message(), "download " + s.base + "/files/none.exe returned 404 Not Found");
  EXPECT_FALSE(called);
}

TEST(FeedClient, CancellationAndDeadlines) {
  FeedServer s;
  s.addDownload("small.bin", "hello");
  auto c = s.client();

  // A stop request wakes a transfer that waits for data.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = c.Download(Context{stop.get_token()}, s.base + "/stall", [](Reader& body) -> Status {
    char buf[64];
    for (;;) {
      auto got = body.Read(buf);
      // Read's error has to be handed on: the consumer's result becomes Download's result, and the
      // check for kCanceled below relies on it.
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
    }
  });
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the program.
  stopper.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kCanceled)) << st.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the server stalls for 30 s

  // A stopped context makes no request at all.
  auto before = s.requests().size();
  // A stop request cannot be taken back, so a new context from the same source is already stopped
  // when the call begins.
  EXPECT_TRUE(c.WingetLatest(Context{stop.get_token()}, "7zip.7zip", "x64").error().Is(kCanceled));
  EXPECT_TRUE(c.Fetch(Context{stop.get_token()}, s.base + "/files/small.bin").error().Is(kCanceled));
  EXPECT_EQ(s.requests().size(), before);

  // The deadline bounds the wait for an answer and for the body.
  for (const char* path : {"/silent", "/stall"}) {
    start = std::chrono::steady_clock::now();
    auto f = c.Fetch(Context::WithTimeout(400ms), s.base + path);
    ASSERT_FALSE(f) << path;
    EXPECT_TRUE(f.error().Is(kDeadlineExceeded)) << path << ": " << f.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << path;
  }

  // The client's own time-out is an ordinary failure.
  ClientOptions o;
  o.apiBase = o.rawBase = s.base;
  // Far shorter than the 20 s of ctx(), so this limit is the one that ends the request.
  // kDeadlineExceeded is kept for the caller's own deadline.
  o.timeout = 300ms;
  auto quick = Client(o).ProbeURL(ctx(), s.base + "/silent");
  ASSERT_FALSE(quick);
  EXPECT_FALSE(quick.error().Is(kDeadlineExceeded));
  EXPECT_TRUE(quick.error().Message().starts_with("HEAD " + s.base + "/silent: ")) << quick.error().Message();

  // The same client still works after the cancelled and timed-out transfers above.
  auto ok = c.Fetch(ctx(), s.base + "/files/small.bin");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "hello");
}
