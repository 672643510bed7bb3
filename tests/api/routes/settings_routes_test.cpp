// Settings and system over HTTP: the view without secrets, the save's validation and merge
// rules, the outbound hosts, checks, restarts, boot loader uploads, backups, the log and audit.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"
#include "core/boot/boot_config.h"
#include "core/system/settings_api.h"
#include "platform/files.h"
#include "testing/boot_images.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// expectNoToken searches replies for "plainToken", a piece of this value, so changing the token
// means changing that search text too, or the leak check would pass without testing anything.
constexpr const char* kToken = "ghp_plainTokenValue0123456789";

// The constructor starts the server, so each test that makes a SettingsLab gets its own App and
// port and sees no settings, audit entries or files from another test.
struct SettingsLab : ServerFixture {
  std::string cookie;  // a signed-in session once a password is set
  SettingsLab() { start(); }
  std::string url(const std::string& rel) const { return base + rel; }
  // The cookie member holds a whole header line, "Cookie: name=value", so it can be passed on as
  // it is. While it is empty the request carries no extra header.
  std::vector<std::string> auth() const { return cookie.empty() ? std::vector<std::string>{} : std::vector{cookie}; }

  // The settings object of the view, ready to be sent back (the two flags removed).
  json::object current() {
    // Tests edit this full object instead of sending only the keys they care about, because a key
    // missing from a save resets its setting. The erased flags are worked out for the view and are
    // not settings themselves.
    auto r = Get(url("/api/settings"), auth());
    EXPECT_EQ(r.status, 200) << r.body;
    json::object s = JSONOf(r).at("settings").as_object();
    s.erase("accessPasswordSet");
    s.erase("githubTokenSet");
    return s;
  }
  HttpReply save(const json::object& s) { return PutJSON(url("/api/settings"), json::serialize(s), auth()); }
};

// Looks for the token in plain form, for the prefix of its sealed form and for the name of the
// password hash scheme, so a reply that leaks a stored form fails as well as one that leaks the
// clear text.
void expectNoToken(const HttpReply& r) {
  EXPECT_EQ(r.body.find("plainToken"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("enc:v1:"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("pbkdf2"), std::string::npos) << r.body;
}

// A boost::json::object iterates in insertion order, so comparing this list with an expected one
// checks the order of the keys as well as their names.
std::vector<std::string> keysOf(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& [k, _] : o) out.emplace_back(k);
  return out;
}

}  // namespace

TEST(SettingsRoutes, ViewShowsEverySettingButNoSecretAndTheOutboundHosts) {
  SettingsLab f;
  model::App a;
  a.Name = "Tool";
  a.Source.URL = "https://Download.Example.com:8443/tool.msi";
  model::AppVersion v1, v2, v3;
  v1.SourceURL = "http://cdn.example.org?file=1";
  v2.SourceURL = "https://download.example.com/other";  // the same host as the source, other case
  v3.SourceURL = "";                                    // uploads add nothing
  a.Versions = {v1, v2, v3};
  EXPECT_TRUE(f.app->Apps->Put(a));
  // Seals the token straight into the settings, without a save over HTTP, so the view has a stored
  // secret to hide and githubTokenSet turns true while accessPasswordSet stays false.
  f.app->UpdateSettings([&](model::Settings& s) { s.GitHubToken = f.app->Secrets.Seal(kToken); });

  auto r = Get(f.url("/api/settings"));
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoToken(r);
  auto view = JSONOf(r).as_object();
  EXPECT_EQ(keysOf(view), (std::vector<std::string>{"settings", "addresses", "serverUrl", "bootFiles", "httpPort",
                                                    "httpsPort", "dataDir", "contentDir", "allowlist"}));
  const auto& s = view.at("settings").as_object();
  // The comparison is exact, so a setting added to the view has to be added here at the same
  // position. The two secrets appear only as accessPasswordSet and githubTokenSet.
  EXPECT_EQ(keysOf(s), (std::vector<std::string>{"setupDone",
                                                 "orgName",
                                                 "serverIp",
                                                 "bootMode",
                                                 "tftp",
                                                 "secureBootPath",
                                                 "answerNewMachines",
                                                 "pool",
                                                 "menuTimeout",
                                                 "bootNetworks",
                                                 "adminNetworks",
                                                 "serverNames",
                                                 "accessPasswordSet",
                                                 "internet",
                                                 "updateHour",
                                                 "githubTokenSet",
                                                 "driverOs",
                                                 "autoFetchDrivers",
                                                 "driverUpdateMode",
                                                 "keepVersions",
                                                 "maxConcurrent",
                                                 "bandwidthMbps",
                                                 "staleHours",
                                                 "backup",
                                                 "notify",
                                                 "theme"}));
  EXPECT_EQ(s.at("accessPasswordSet"), json::value(false));
  EXPECT_EQ(s.at("githubTokenSet"), json::value(true));
  EXPECT_EQ(s.at("pool").at("mask"), json::value("255.255.255.0"));
  EXPECT_EQ(view.at("httpPort"), json::value(f.boot.HTTPPort));
  EXPECT_EQ(view.at("dataDir"), json::value(f.boot.DataDir));
  EXPECT_EQ(view.at("bootFiles").as_array().size(), 5u);

  // Compared as a list and not as a set: the hosts must come sorted, in lower case and without
  // duplicates.
  std::vector<std::string> hosts;
  for (const auto& h : view.at("allowlist").as_array()) hosts.emplace_back(h.as_string());
  EXPECT_EQ(hosts, (std::vector<std::string>{"api.github.com", "cdn.example.org", "download.example.com",
                                             "download.lenovo.com", "downloads.dell.com", "ftp.hp.com", "github.com",
                                             "hpia.hpcloud.hp.com", "objects.githubusercontent.com",
                                             "raw.githubusercontent.com", "release-assets.githubusercontent.com"}));
}

TEST(SettingsRoutes, HostOfALink) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Example.COM/path", "example.com"},
      {"http://example.com:8080", "example.com"},
      {"https://http://inner.example/x", "inner.example"},  // one of each prefix is removed
      {"example.net?q=1", "example.net"},
      {"https:///nothing", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::urlHost(c.url), c.host) << c.url;
}

// Saves four times against one App, each save building on what the last one stored, so the order
// of the blocks matters. The stored settings are read from the App, since the view hides the
// secrets.
TEST(SettingsRoutes, SaveKeepsSecretsAndClampsValues) {
  SettingsLab f;
  // Made before the first save so that Drain at the end can return the events of all four.
  EventLog events(*f.app->Events);
  auto pw = PostJSON(f.url("/api/settings/password"), R"({"password":"bench-secret-1"})");
  ASSERT_EQ(pw.status, 200);
  // Keeps the "name=value" part of Set-Cookie up to the first semicolon and drops the attributes,
  // which a client does not send back. The later requests in this test sign in with it.
  f.cookie = "Cookie: " + pw.Header("set-cookie").substr(0, pw.Header("set-cookie").find(';'));
  const std::string hash = f.app->Settings().AccessPassword;
  ASSERT_FALSE(hash.empty());

  // A new token is trimmed and sealed; the access password cannot be changed through this route.
  auto s = f.current();
  s["githubToken"] = std::string("  ") + kToken + " ";
  s["accessPassword"] = "ignored";
  s["orgName"] = "Bench & Co";
  s["setupDone"] = true;
  // Values that are too low are raised instead of refused: 0 versions becomes 3, -5 stale hours
  // becomes 6 and a menu timeout of -1 becomes 0.
  s["keepVersions"] = 0;
  s["staleHours"] = -5;
  s["menuTimeout"] = -1;
  auto r = f.save(s);
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoToken(r);
  auto stored = f.app->Settings();
  EXPECT_EQ(stored.AccessPassword, hash);
  EXPECT_TRUE(stored.GitHubToken.starts_with("enc:v1:"));
  // If opening the sealed token fails, value_or gives an empty string, which differs from kToken,
  // so the check fails cleanly instead of reading a missing value.
  EXPECT_EQ(f.app->Secrets.Open(stored.GitHubToken).value_or(""), kToken);
  EXPECT_EQ(stored.OrgName, "Bench & Co");
  EXPECT_EQ(stored.KeepVersions, 3);
  EXPECT_EQ(stored.StaleHours, 6);
  EXPECT_EQ(stored.MenuTimeout, 0);
  auto view = JSONOf(r).at("settings");
  EXPECT_EQ(view.at("githubTokenSet"), json::value(true));
  EXPECT_EQ(view.at("accessPasswordSet"), json::value(true));
  EXPECT_EQ(view.at("keepVersions"), json::value(3));

  // Without "githubToken" the token stays; setup stays done; a key left out resets its setting.
  s = f.current();
  // The first save stored setupDone as true, so sending false here shows that a save cannot undo
  // it. The object has no githubToken key, because the view offers only the flag, and that absence
  // is what keeps the token.
  s["setupDone"] = false;
  s.erase("theme");
  ASSERT_EQ(f.save(s).status, 200);
  stored = f.app->Settings();
  EXPECT_EQ(f.app->Secrets.Open(stored.GitHubToken).value_or(""), kToken);
  EXPECT_TRUE(stored.SetupDone);
  EXPECT_EQ(stored.Theme, "");

  // Clearing wins over a new token at the same time; a token of blanks clears it too.
  s = f.current();
  s["githubToken"] = "ghp_other";
  s["clearGithubToken"] = true;
  ASSERT_EQ(f.save(s).status, 200);
  EXPECT_EQ(f.app->Settings().GitHubToken, "");
  // The previous save cleared the token, so it is put back directly in the App; otherwise the
  // blank token below would have nothing to clear. This change adds no "update settings" audit
  // entry.
  f.app->UpdateSettings([&](model::Settings& x) { x.GitHubToken = f.app->Secrets.Seal(kToken); });
  s = f.current();
  s["githubToken"] = "   ";
  r = f.save(s);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(f.app->Settings().GitHubToken, "");
  EXPECT_EQ(JSONOf(r).at("settings").at("githubTokenSet"), json::value(false));

  // One entry for each of the four saves: the new values, the save without a token, the clearing
  // and the blank token.
  EXPECT_EQ(AuditOf(*f.app, "update settings").size(), 4u);
  EXPECT_EQ(AuditOf(*f.app, "update settings")[0].Actor, "127.0.0.1");
  auto seen = events.Drain();
  // A lower bound, so additional "settings:" events in the same run do not fail the test.
  EXPECT_GE(std::count(seen.begin(), seen.end(), "settings:"), 4);
}

// Changed keys are listed in the order of the view, and a nested one is written with its path,
// such as "pool.start". A save that changes nothing still leaves an entry.
TEST(SettingsRoutes, SaveAuditNamesTheKeysThatChanged) {
  SettingsLab f;
  auto details = [&] {
    auto all = AuditOf(*f.app, "update settings");
    // Sorts the entries oldest first, so they line up with the order of the saves below whatever
    // order AuditOf returns.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Time.Before(b.Time); });
    std::vector<std::string> out;
    for (const auto& e : all) out.push_back(e.Details);
    return out;
  };
  auto s = f.current();
  s["orgName"] = "Renamed";
  s["pool"].as_object()["start"] = "10.0.0.50";
  s["notify"].as_object()["onFail"] = false;
  ASSERT_EQ(f.save(s).status, 200);
  ASSERT_EQ(f.save(f.current()).status, 200);
  s = f.current();
  s["githubToken"] = kToken;  // named, never shown
  ASSERT_EQ(f.save(s).status, 200);
  EXPECT_EQ(details(),
            (std::vector<std::string>{"orgName, pool.start, notify.onFail", "nothing changed", "githubToken"}));
}

// Each case starts from the current valid settings, spoils them and expects status 400 with an
// exact message. One snapshot taken at the start then proves that no refused save left anything
// behind.
TEST(SettingsRoutes, SaveRefusesBadValuesAndChangesNothing) {
  SettingsLab f;
  struct Case {
    const char* name;
    std::function<void(json::object&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"boot mode", [](json::object& s) { s["bootMode"] = "dhcp"; }, "Boot mode must be proxy, full, or off"},
      {"empty boot mode", [](json::object& s) { s.erase("bootMode"); }, "Boot mode must be proxy, full, or off"},
      {"full without a range",
       [](json::object& s) {
         // Sets the start of the range alone, which is not enough for full mode.
         s["bootMode"] = "full";
         s["pool"].as_object()["start"] = "192.168.50.100";
       },
       "Enter the address range for the built-in DHCP server"},
      {"admin network",
       [](json::object& s) {
         // The first network is valid and the second has a prefix longer than 32 bits, so the
         // error shows that later entries are checked too and that the message quotes the one that
         // failed.
         s["adminNetworks"] = json::array{"10.0.0.0/8", "10.0.0.0/33"};
       },
       "\"10.0.0.0/33\" is not a network like 192.168.10.0/24"},
      {"boot network before admin network",
       [](json::object& s) {
         // Both lists are bad, and the error names the boot network, so that list is checked
         // first. The entry is quoted with its blanks, as it was sent.
         s["bootNetworks"] = json::array{" lab net "};
         s["adminNetworks"] = json::array{"x"};
       },
       "\" lab net \" is not a network like 192.168.10.0/24"},
      {"server address", [](json::object& s) { s["serverIp"] = "203.0.113.77"; },
       "203.0.113.77 is not an address on this server"},
  };
  auto before = f.app->Settings();
  for (const auto& c : cases) {
    auto s = f.current();
    c.change(s);
    auto r = f.save(s);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
  }
  // Broken JSON, JSON that is not an object and a value of the wrong type all get the same
  // message. The last body shows that a number is not converted to text for bootMode.
  for (const char* body : {"{", "[]", "\"text\"", R"({"bootMode": 5})"}) {
    auto r = PutJSON(f.url("/api/settings"), body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(ErrorOf(r), "The request was not valid JSON") << body;
  }
  // A body over 1 MiB is cut and then does not parse.
  auto s = f.current();
  // The name alone is 1,048,576 bytes, so the rest of the object pushes the body over the limit
  // and the cut loses the closing quote and braces.
  s["orgName"] = std::string(1 << 20, 'a');
  auto big = f.save(s);
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(ErrorOf(big), "The request was not valid JSON");
  // Compares the whole settings, so a refused save may not apply even the valid fields of its
  // body.
  EXPECT_EQ(f.app->Settings(), before);
  EXPECT_TRUE(AuditOf(*f.app, "update settings").empty());

  // Blank entries, padded networks and IPv6 networks pass and are stored as sent.
  s = f.current();
  s["bootNetworks"] = json::array{" 10.1.0.0/16 ", "   "};
  s["adminNetworks"] = json::array{"2001:db8::/32"};
  auto ok = f.save(s);
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Validation accepts padding and blank entries but does not tidy them, so code that reads these
  // lists has to cope with both.
  EXPECT_EQ(f.app->Settings().BootNetworks, (std::vector<std::string>{" 10.1.0.0/16 ", "   "}));
  // An accepted server address must belong to the machine running the test, so it is looked up at
  // run time and this part is skipped when there is none.
  auto local = core::LocalIPs();
  if (!local.empty()) {
    s = f.current();
    s["serverIp"] = local[0].IP;
    EXPECT_EQ(f.save(s).status, 200);
    EXPECT_EQ(f.app->Settings().ServerIP, local[0].IP);
  }
}

TEST(SettingsRoutes, SystemViewChecksAndRestarts) {
  SettingsLab f;
  f.app->AddRecentBoot("aa:bb:cc:dd:ee:ff booted");
  // Registers a service under the key "tester" before the view is read, so that the restart below
  // has something to act on. The body checks its stop token every 5 ms, so stopping it for a
  // restart takes little time.
  f.app->Services().ensureSubsystem("tester", "Test service", [](std::stop_token st) -> Status {
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  });

  auto r = Get(f.url("/api/system"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = JSONOf(r).as_object();
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"version", "uptime", "host", "checks", "checkedAt", "subsystems",
                                                 "incidents", "backups", "recentBoots", "storage", "listeners"}));
  EXPECT_EQ(v.at("version"), json::value("0.2.0"));
  EXPECT_TRUE(v.at("uptime").is_int64());
  // The same list is given under two keys, and both must stay equal.
  EXPECT_EQ(v.at("subsystems"), v.at("listeners"));
  EXPECT_EQ(v.at("recentBoots"), (json::array{"aa:bb:cc:dd:ee:ff booted"}));
  EXPECT_EQ(keysOf(v.at("storage").as_object()), (std::vector<std::string>{"boot", "images", "isos", "store"}));
  EXPECT_FALSE(v.at("checks").as_array().empty());

  auto checks = Post(f.url("/api/system/check"));
  ASSERT_EQ(checks.status, 200) << checks.body;
  // The check request answers with a plain array, which must hold as many checks as the view
  // showed.
  EXPECT_EQ(JSONOf(checks).as_array().size(), v.at("checks").as_array().size());
  ASSERT_EQ(AuditOf(*f.app, "run system check").size(), 1u);

  auto restarted = Post(f.url("/api/system/restart/tester"));
  EXPECT_EQ(restarted.status, 200);
  EXPECT_EQ(restarted.body, "{\"restarted\":true}\n");
  // "http" gets the same 404 and message as a key that does not exist.
  for (const char* key : {"http", "nothing"}) {
    auto refused = Post(f.url(std::string("/api/system/restart/") + key));
    EXPECT_EQ(refused.status, 404) << key;
    EXPECT_EQ(ErrorOf(refused), "That service cannot be restarted from here");
  }
}

// Runs in order on one boot folder: two good uploads, then refusals of several kinds. After the
// refusals the files from the good uploads must still be there in full, with no temporary file
// beside them.
TEST(SettingsRoutes, BootFileUploadReplacesTheLoaderWhole) {
  SettingsLab f;
  const std::string dir = core::BootDir(*f.app);
  std::string loader = BootImage({}, 300000);

  // The form has an ordinary field ahead of the file, and the file is called "my-ipxe.efi". The
  // name in the path decides what is replaced, not the name the client gives.
  auto r = PostMultipart(f.url("/api/system/bootfiles/ipxe.efi"), {{"note", "x"}}, "my-ipxe.efi", loader);
  ASSERT_EQ(r.status, 200) << r.body;
  // Without this flag the loop would pass silently if the reply did not list ipxe.efi at all.
  bool shown = false;
  const auto files = JSONOf(r);
  for (const auto& b : files.as_array()) {
    if (b.at("name") == json::value("ipxe.efi")) {
      shown = true;
      EXPECT_EQ(b.at("present"), json::value(true));
      EXPECT_EQ(b.at("size"), json::value(300000));
    }
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(platform::ReadFile(dir + "/ipxe.efi").value_or(""), loader);
  auto audit = AuditOf(*f.app, "upload boot file");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Target, "ipxe.efi");

  // The cap is 32 MiB: exactly that is stored, one byte more is refused and the loader stays.
  std::string full = Wimboot(32u << 20);
  EXPECT_EQ(PostMultipart(f.url("/api/system/bootfiles/wimboot"), {}, "wimboot", full).status, 200);
  EXPECT_EQ(fs::file_size(dir + "/wimboot"), 32u << 20);
  // The filler is not a valid loader either, so the message shows that the size is reported ahead
  // of the kind of file.
  auto tooBig = PostMultipart(f.url("/api/system/bootfiles/ipxe.efi"), {}, "ipxe.efi", std::string(40u << 20, 'x'));
  EXPECT_EQ(tooBig.status, 400);
  EXPECT_EQ(ErrorOf(tooBig), "Boot files can be at most 32 MB");
  EXPECT_EQ(platform::ReadFile(dir + "/ipxe.efi").value_or(""), loader);

  // A file of the wrong kind is refused with what it is, and the loader stays.
  auto html = PostMultipart(f.url("/api/system/bootfiles/wimboot"), {}, "wimboot", "<html>Not Found</html>\n");
  EXPECT_EQ(html.status, 400);
  EXPECT_EQ(ErrorOf(html),
            "That file is not wimboot: wimboot must be both a Linux/x86 boot image and a UEFI x64 program, as the "
            "wimboot release is, and this file is a text or HTML file.");
  // The bytes are sent under the name of another loader, but they are judged by what the ipxe.efi
  // in the path must be.
  auto bios = PostMultipart(f.url("/api/system/bootfiles/ipxe.efi"), {}, "undionly.kpxe", std::string(8192, '\x90'));
  EXPECT_EQ(bios.status, 400);
  EXPECT_EQ(ErrorOf(bios),
            "ipxe.efi must be a UEFI x64 program (an EFI PE image), and this file is not a program OLVENK knows.");
  EXPECT_EQ(fs::file_size(dir + "/wimboot"), 32u << 20);
  EXPECT_EQ(platform::ReadFile(dir + "/ipxe.efi").value_or(""), loader);

  // The first two bodies are forms without a file, yet the error is about the name, so an unknown
  // boot file is refused before a missing file is noticed.
  struct Case {
    std::string path, contentType, body, error;
  } refusals[] = {
      {"/api/system/bootfiles/pxelinux.0", "multipart/form-data; boundary=b", "--b--\r\n", "Unknown boot file"},
      {"/api/system/bootfiles/olvenk.json", "multipart/form-data; boundary=b", "--b--\r\n", "Unknown boot file"},
      {"/api/system/bootfiles/undionly.kpxe", "application/octet-stream", "raw",
       "Send the file as a multipart form upload"},
      {"/api/system/bootfiles/undionly.kpxe", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n", "No file was attached"},
      // An upload cut before its closing boundary is the client's fault, not the server's.
      {"/api/system/bootfiles/undionly.kpxe", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.kpxe\"\r\n\r\n" + std::string(70000, 'u'),
       "multipart: unexpected end of the body"},
  };
  for (const auto& c : refusals) {
    // Built by hand so that each case controls its own content type and body, including a form
    // that never ends.
    auto res = Http({"POST", f.url(c.path), {"X-OLVENK: 1", "Content-Type: " + c.contentType}, c.body, 30000});
    EXPECT_EQ(res.status, 400) << c.path;
    EXPECT_EQ(ErrorOf(res), c.error) << c.path;
  }
  // Nothing but the loaders is left in the boot folder.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".upload"), std::string::npos) << e.path();
  }
  // Only the first ipxe.efi and the 32 MiB wimboot were stored; refused uploads leave no audit
  // entry.
  EXPECT_EQ(AuditOf(*f.app, "upload boot file").size(), 2u);
}

// Follows one backup from its creation through download and listing, then tries names that are
// refused and a folder that cannot be used. The name in the first reply is what the later requests
// ask for.
TEST(SettingsRoutes, BackupIsTakenAndDownloaded) {
  SettingsLab f;
  auto made = Post(f.url("/api/system/backup"));
  ASSERT_EQ(made.status, 200) << made.body;
  std::string name(JSONOf(made).at("name").as_string());
  EXPECT_TRUE(name.starts_with("olvenk-backup-") && name.ends_with(".zip")) << name;

  auto got = Get(f.url("/api/system/backups/" + name));
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.Header("content-disposition"), "attachment; filename=\"" + name + "\"");
  // The fallback text "missing" keeps a failed read of the file from matching an empty body.
  EXPECT_EQ(got.body, platform::ReadFile(f.data("backups/" + name)).value_or("missing"));
  EXPECT_TRUE(got.body.starts_with("PK"));
  auto audit = AuditOf(*f.app, "download backup");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Target, name);
  // Byte ranges include both ends, so 0-1 asks for two bytes: the "PK" that a zip file starts
  // with.
  auto part = Get(f.url("/api/system/backups/" + name), {"Range: bytes=0-1"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PK");

  auto listed = JSONOf(Get(f.url("/api/system"))).at("backups").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("name"), json::value(name));

  // One name lacks the prefix and the other has it but does not end in ".zip". Both are refused
  // for their form, while the well-formed name further down gets as far as the file system and
  // returns its error.
  for (const char* bad : {"secret.key", "olvenk-backup-x.tar"}) {
    auto r = Get(f.url(std::string("/api/system/backups/") + bad));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(ErrorOf(r), "invalid backup name") << bad;
  }
  auto missing = Get(f.url("/api/system/backups/olvenk-backup-20990101-000000.zip"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(ErrorOf(missing).find("no such file or directory"), std::string::npos) << missing.body;
  EXPECT_EQ(AuditOf(*f.app, "download backup").size(), 2u);  // the range request counted, refusals did not

  // A backup folder that cannot be made fails the backup with its reason.
  f.app->UpdateSettings([&](model::Settings& s) { s.Backup.Dir = f.data("backups/" + name + "/sub"); });
  // The folder now points below the backup zip, which is a regular file, so creating it fails
  // whatever rights the test runs with.
  auto failed = Post(f.url("/api/system/backup"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(ErrorOf(failed).empty());
}

TEST(SettingsRoutes, LogTailAndAuditTrail) {
  SettingsLab f;
  // A 10 MiB log answers with exactly its last 256 KiB.
  {
    // The inner block closes the stream, which flushes it before the log is requested. Appending
    // keeps whatever the App has already logged, and binary mode keeps the byte count exact.
    std::ofstream log(f.app->LogFile, std::ios::app | std::ios::binary);
    // 1023 letters and a newline make 1024 bytes, and 10,240 such lines make 10 MiB.
    std::string line(1023, 'l');
    line.push_back('\n');
    for (int i = 0; i < 10 * 1024; ++i) log << line;
    log << "the last line\n";
  }
  auto r = Get(f.url("/api/system/log"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  // The file is read after the request, so the comparison holds only if nothing is logged in
  // between.
  auto whole = platform::ReadFile(f.app->LogFile).value();
  ASSERT_EQ(r.body.size(), 262144u);
  EXPECT_EQ(r.body, whole.substr(whole.size() - 262144));
  EXPECT_TRUE(r.body.ends_with("the last line\n"));

  fs::remove(f.app->LogFile);
  auto gone = Get(f.url("/api/system/log"));
  EXPECT_EQ(gone.status, 500);
  // Only the start of the message is fixed, because the reason from the system follows the path.
  EXPECT_TRUE(ErrorOf(gone).starts_with("open " + f.app->LogFile + ": ")) << gone.body;

  // The newest 300 of 5,000 entries, newest first.
  auto t0 = f.app->Now();
  // 7919 and 5000 share no factor, so (i * 7919) % 5000 gives each number from 0 to 4999 once, in
  // mixed order: 0, 2919, 838 and so on. The target repeats the offset in seconds, so it tells how
  // new an entry is.
  for (int i = 0; i < 5000; ++i) {
    model::AuditEntry e;
    e.Time = t0.Add(std::chrono::seconds((i * 7919) % 5000));  // stored out of time order
    e.Actor = "10.0.0.1";
    e.Action = "test";
    e.Target = std::to_string((i * 7919) % 5000);
    EXPECT_TRUE(f.app->Audit->Put(e));
  }
  auto audit = Get(f.url("/api/audit"));
  ASSERT_EQ(audit.status, 200);
  auto list = JSONOf(audit).as_array();
  ASSERT_EQ(list.size(), 300u);
  // The newest entry has target 4999 and the last one returned has 4700, so the route must sort by
  // time before it cuts the list.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(list[i].at("target"), json::value(std::to_string(4999 - i))) << i;
}
