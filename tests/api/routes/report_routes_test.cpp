// The deployment record page (checked by xmllint) and the CSV export (read back by Python's csv
// module).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"
#include "base/strings.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  // Only standard output comes through the pipe; a caller that wants the error output too adds
  // 2>&1 to the command.
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The loop above reads to the end before closing, so the command is not cut off while writing.
  // pclose returns a wait status, not the exit code, so WEXITSTATUS has to extract it.
  int st = ::pclose(p);
  return {out, WEXITSTATUS(st)};
}

// The process in another local zone for the life of the object.
struct LocalZone {
  std::string saved;
  // Tells a TZ that was unset from one that was set but empty; the two are restored differently.
  bool had;
  explicit LocalZone(const char* tz) {
    const char* before = std::getenv("TZ");
    had = before != nullptr;
    // Copied into a string at once, since the pointer from getenv may not outlive the setenv that
    // follows.
    if (had) saved = before;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // The zone belongs to the whole process, so leaving it changed would shift local times in later
  // tests. tzset makes the C library take up the restored value.
  ~LocalZone() {
    if (had) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
};

// The client and build names hold an ampersand, quotes and a comma on purpose, so that HTML
// escaping and CSV quoting are exercised by every record that refers to them.
struct ReportLab : ServerFixture {
  model::Client client;
  model::Build build;
  model::DriverPack pack;

  ReportLab() {
    start();
    client.Name = "Acme & Sons";
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Std, \"v2\"";
    EXPECT_TRUE(app->Builds->Put(build));
    pack.Manufacturer = "HP";
    pack.Model = "EliteBook 840";
    EXPECT_TRUE(app->Drivers->Put(pack));
  }
  std::string url(const std::string& rel) const { return base + rel; }
};

// The version is the same for all results, so expected rows differ only in name, status and
// message.
model::AppResult appResult(const std::string& name, const std::string& status, const std::string& message = "") {
  model::AppResult a;
  a.Name = name;
  a.Version = "1.2";
  a.Status = status;
  a.Message = message;
  return a;
}

}  // namespace

TEST(RecordPage, EscapedSelfContainedAndFreeOfSecrets) {
  ReportLab f;
  model::Deployment d;
  d.ComputerName = "<script>alert(1)</script>&";
  d.ClientID = f.client.ID;
  d.BuildID = f.build.ID;
  d.DriverPackID = f.pack.ID;
  d.Status = model::DeploymentStatus::kDone;
  d.Message = "Finished <b>well</b>";
  d.Hardware.Manufacturer = "HP";
  d.Hardware.Model = "EliteBook 840 G8";
  d.Hardware.Serial = "5CD123";
  d.Hardware.MAC = "52:54:00:12:34:56";
  d.WindowsBuild = "10.0.22631.3447";
  d.AssignedBy = "dashboard (10.0.0.9)";
  // The two times carry different offsets, and the page must print each as recorded, without
  // conversion: 14:05 becomes 2:05 PM, and 00:09 becomes 12:09 AM, the midnight case of a 12-hour
  // clock.
  d.Started = Time::FromCivil(2025, 3, 7, 14, 5, 0, 0, 3600);
  d.Finished = Time::FromCivil(2025, 3, 7, 0, 9, 0, 0, -18000);
  // One result for each kind of markup: installed and failed get a class of their own, skipped a
  // plain span. Only the failed one has a message to append.
  d.Apps = {appResult("Chrome", "installed"), appResult("Office \"365\"", "failed", "exit 1603"),
            appResult("Reader", "skipped")};
  d.MissingDrivers = {"PCI\\VEN_8086&DEV_A0E0 <audio>"};
  // Both secrets are stored sealed, as the server would hold them, so the page could leak either
  // the clear text or the sealed form. The search below covers both.
  d.AdminPassword = f.app->Secrets.Seal("Gen-Pass-77");
  d.BitLockerKey = f.app->Secrets.Seal("111111-222222-333333");
  EXPECT_TRUE(f.app->Deployments->Put(d));

  auto r = Get(f.url("/api/deployments/" + d.ID + "/report"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
  const std::string& page = r.body;
  std::string file = f.dir / "page.html";
  WriteText(file, page);
  // Error output is merged in, because xmllint reports its findings there. With --noout a
  // well-formed page prints nothing, so any text at all fails the test.
  auto [lint, rc] = run("xmllint --html --noout " + file + " 2>&1");
  EXPECT_EQ(rc, 0) << lint;
  EXPECT_EQ(lint, "") << page;

  // Lower case lets one spelling catch every variant. The machine name does not trip the first
  // pattern, as its escaped form reads &lt;script. The others are ways to pull in something from
  // outside the page.
  std::string lower = ToLower(page);
  for (const char* banned : {"<script", "http://", "https://", "src=", "<link", "@import", "url("}) {
    EXPECT_EQ(lower.find(banned), std::string::npos) << banned;
  }
  for (const char* secret : {"Gen-Pass-77", "111111-222222-333333", "enc:v1:"}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
  const std::string name = "&lt;script&gt;alert(1)&lt;/script&gt;&amp;";
  // The elements must share one type for the loop to compile, hence the explicit std::string
  // around plain literals. The byte escapes are UTF-8: C2 B7 is a middle dot, E2 80 94 a dash.
  for (const std::string& part : {
           "<title>" + name + " deployment record</title>",
           "<h1>" + name + "</h1>",
           std::string("<p class=\"sub\">Acme &amp; Sons \xC2\xB7 Std, &#34;v2&#34; \xC2\xB7 deployed with OLVENK</p>"),
           std::string("<tr><th>Status</th><td>done \xE2\x80\x94 Finished &lt;b&gt;well&lt;/b&gt;</td></tr>"),
           std::string("<tr><th>Manufacturer / model</th><td>HP EliteBook 840 G8</td></tr>"),
           std::string("<tr><th>Started</th><td>Mar 7, 2025 2:05 PM</td></tr>"),
           std::string("<tr><th>Finished</th><td>Mar 7, 2025 12:09 AM</td></tr>"),
           std::string("<tr><th>Driver pack</th><td>HP EliteBook 840</td></tr>"),
           std::string("<td>Office &#34;365&#34;</td><td>1.2 \xC2\xB7 <span class=\"failed\">failed</span> "
                       "\xE2\x80\x94 exit 1603</td>"),
           std::string("<td>Chrome</td><td>1.2 \xC2\xB7 <span class=\"installed\">installed</span></td>"),
           std::string("<td>Reader</td><td>1.2 \xC2\xB7 <span>skipped</span></td>"),
           std::string("<h2>Devices without drivers</h2>\n<ul>\n<li>PCI\\VEN_8086&amp;DEV_A0E0 &lt;audio&gt;</li>"),
           std::string("Passwords and BitLocker keys are not printed on this record. View them in OLVENK."),
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  }
}

TEST(RecordPage, FallbacksAndMissingRecord) {
  ReportLab f;
  model::Deployment d;
  // A single space, not an empty string: a blank name must count as missing, so the title falls
  // back to the serial.
  d.ComputerName = " ";
  d.Hardware.Serial = "SN-77";
  d.Status = model::DeploymentStatus::kWaiting;
  // This ID matches no stored client and the build is not set. Both places in the subtitle stay
  // empty, with their separators kept, and the page is still served.
  d.ClientID = "deletedclient";
  EXPECT_TRUE(f.app->Deployments->Put(d));
  auto page = Get(f.url("/api/deployments/" + d.ID + "/report")).body;
  for (const std::string& part : {
           std::string("<title>SN-77 deployment record</title>"),
           std::string("<p class=\"sub\"> \xC2\xB7  \xC2\xB7 deployed with OLVENK</p>"),
           std::string("<tr><th>Started</th><td>\xE2\x80\x94</td></tr>"),
           std::string("<tr><th>Driver pack</th><td>None</td></tr>"),
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  }
  // With no missing drivers the whole section goes, heading included.
  EXPECT_EQ(page.find("Devices without drivers"), std::string::npos);

  // The page is HTML, but its error is the same JSON as elsewhere in the API.
  auto missing = Get(f.url("/api/deployments/nosuchdeploy/report"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"Not found\"}\n");
}

namespace {

// Reads the CSV with Python's csv module and prints the rows as JSON.
constexpr const char* kReadCSV = R"PY(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    print(json.dumps(list(csv.reader(f))))
)PY";

// An independent parser judges the quoting, so a mistake in the export cannot be hidden by a
// matching one here. JSON carries the rows back because it keeps line breaks, quotes and control
// characters inside a field intact.
std::vector<std::vector<std::string>> readCSV(ReportLab& f, const std::string& body) {
  std::string script = f.dir / "read_csv.py", file = f.dir / "export.csv";
  WriteText(script, kReadCSV);
  WriteText(file, body);
  // Error output is left out here, as it would spoil the JSON.
  auto [out, rc] = run("python3 " + script + " " + file);
  EXPECT_EQ(rc, 0);
  std::vector<std::vector<std::string>> rows;
  auto parsed = json::parse(out);
  for (const auto& row : parsed.as_array()) {
    std::vector<std::string> fields;
    for (const auto& v : row.as_array()) fields.emplace_back(v.as_string());
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The order is part of the check, and other tests rely on it: column 0 is the name and column 8
// the start time.
const std::vector<std::string> kHeader = {"Computer name",  "Client",      "Build",  "Status",  "Manufacturer",
                                          "Model",          "Serial",      "MAC",    "Started", "Finished",
                                          "Apps installed", "Apps failed", "Message"};

}  // namespace

TEST(CSVExport, QuotingGuardsAndOrder) {
  ReportLab f;
  // Set before any request, since the export prints times in the zone of the process, which the
  // server shares.
  LocalZone berlin("Europe/Berlin");
  // With no deployments the export is still a valid file: the header row and its line feed.
  auto empty = Get(f.url("/api/deployments.csv"));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(empty.Header("content-disposition"), "attachment; filename=\"olvenk-deployments.csv\"");
  EXPECT_EQ(empty.body,
            "Computer name,Client,Build,Status,Manufacturer,Model,Serial,MAC,Started,Finished,Apps installed,Apps "
            "failed,Message\n");

  // A cell that starts with =, +, -, @, tab or carriage return gets a leading apostrophe, so a
  // spreadsheet shows it as text instead of running it as a formula. The serial +123 comes out as
  // '+123.
  model::Deployment older, newer, newest;
  older.ComputerName = "=HYPERLINK(\"http://x\")";
  older.ClientID = f.client.ID;
  older.BuildID = f.build.ID;
  older.Status = model::DeploymentStatus::kDone;
  older.Hardware.Manufacturer = "HP";
  older.Hardware.Model = "Elite\nBook, 840";
  older.Hardware.Serial = "+123";
  older.Hardware.MAC = "52:54:00:12:34:56";
  // Created alone can set the row order here, because two of the three records never started:
  // March 4, then 3, then 1.
  older.Created = Time::FromCivil(2026, 3, 1, 8, 0, 0, 0, 3600);
  older.Started = Time::FromCivil(2026, 3, 2, 9, 0, 0, 0, 3600);
  // 09:47:30.5 in UTC is 10:47 in Berlin, one hour ahead in early March; seconds are dropped, not
  // rounded. Started already has Berlin's offset and stays 09:00.
  older.Finished = Time::FromCivil(2026, 3, 2, 9, 47, 30, 500000000, 0);
  // Two installed and one failed give the cells 2 and 1; the skipped one counts in neither.
  older.Apps = {appResult("a", "installed"), appResult("b", "installed"), appResult("c", "failed"),
                appResult("d", "skipped")};
  older.Message = "-Failed: disk, 2 \"errors\"";
  newer.ComputerName = "\tTAB";
  newer.ClientID = "deletedclient";
  newer.Status = model::DeploymentStatus::kRunning;
  newer.Hardware.Manufacturer = "@corp";
  newer.Hardware.MAC = "-52";  // never guarded
  newer.Message = "@cmd";
  newer.Created = Time::FromCivil(2026, 3, 3, 8, 0, 0, 0, 0);
  newest.ComputerName = "PLAIN";
  newest.Status = model::DeploymentStatus::kFailed;
  newest.Message = "\rX";
  // Leading spaces are neither trimmed nor guarded.
  newest.Hardware.Model = " leading space";
  newest.Created = Time::FromCivil(2026, 3, 4, 8, 0, 0, 0, 0);
  for (auto* d : {&older, &newer, &newest}) EXPECT_TRUE(f.app->Deployments->Put(*d));

  auto r = Get(f.url("/api/deployments.csv"));
  ASSERT_EQ(r.status, 200);
  // Line feeds end the rows; a carriage return appears only inside the quoted field that holds one.
  EXPECT_EQ(r.body.find("\r\n"), std::string::npos);
  auto rows = readCSV(f, r.body);
  std::vector<std::vector<std::string>> want = {
      kHeader,
      // Not started or not finished: an empty cell.
      {"PLAIN", "", "", "failed", "", " leading space", "", "", "", "", "0", "0", "'\rX"},
      {"'\tTAB", "", "", "running", "'@corp", "", "", "-52", "", "", "0", "0", "'@cmd"},
      // Local times of the server's zone, whatever offset the record holds.
      {"'=HYPERLINK(\"http://x\")", "Acme & Sons", "Std, \"v2\"", "done", "HP", "Elite\nBook, 840", "'+123",
       "52:54:00:12:34:56", "2026-03-02 09:00", "2026-03-02 10:47", "2", "1", "'-Failed: disk, 2 \"errors\""},
  };
  EXPECT_EQ(rows, want);
}

TEST(CSVExport, HoldsWhatTheListShows) {
  ReportLab f;
  LocalZone berlin("Europe/Berlin");
  // WINTER and SUMMER are finished deployments of the client; each other row departs from them in
  // status or client, so a filter that is ignored lets a wrong name through.
  struct Row {
    const char* name;
    const char* status;
    bool client;
    Time created;
  } rows[] = {
      {"WINTER", "done", true, Time::FromCivil(2026, 1, 10, 9, 0, 0, 0, 0)},
      {"SUMMER", "done", true, Time::FromCivil(2026, 7, 1, 12, 0, 0, 0, 0)},  // daylight time: 14:00 in Berlin
      {"FAILED-ONE", "failed", true, Time::FromCivil(2026, 7, 2, 12, 0, 0, 0, 0)},
      {"OTHER-CLIENT", "done", false, Time::FromCivil(2026, 7, 3, 12, 0, 0, 0, 0)},
      {"WAITING", "waiting", true, Time::FromCivil(2026, 7, 4, 12, 0, 0, 0, 0)},
  };
  for (const auto& r : rows) {
    model::Deployment d;
    d.ComputerName = r.name;
    // value() throws on a text that is no status, so a typing error in the table cannot pass
    // unnoticed.
    d.Status = model::FromText<model::DeploymentStatus>(r.status).value();
    d.ClientID = r.client ? f.client.ID : "someone-else";
    // Both times are equal, so the printed start time is also the one that decides the order.
    d.Created = d.Started = r.created;
    EXPECT_TRUE(f.app->Deployments->Put(d));
  }
  // Returns name and start time of each row, in the order of the export, and leaves out the header
  // by starting at 1.
  auto names = [&](const std::string& query) {
    auto r = Get(f.url("/api/deployments.csv" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    std::vector<std::string> out;
    auto table = readCSV(f, r.body);
    for (std::size_t i = 1; i < table.size(); ++i)
      out.push_back(table[i][0] + (table[i][8].empty() ? "" : " " + table[i][8]));
    return out;
  };
  using V = std::vector<std::string>;
  // Filters combine: FAILED-ONE fails the status and OTHER-CLIENT the client. The hours show
  // daylight saving, as 12:00 UTC becomes 14:00 in July but 09:00 becomes 10:00 in January.
  EXPECT_EQ(names("?status=done&client=" + f.client.ID), (V{"SUMMER 2026-07-01 14:00", "WINTER 2026-01-10 10:00"}));
  // No record has the status "active"; it stands for a group, to which only the waiting deployment
  // belongs here.
  EXPECT_EQ(names("?status=active"), (V{"WAITING 2026-07-04 14:00"}));
  // The browser's local day boundaries: from inclusive, to exclusive.
  EXPECT_EQ(names("?from=2026-07-01T00:00:00%2B02:00&to=2026-07-03T00:00:00%2B02:00"),
            (V{"FAILED-ONE 2026-07-02 14:00", "SUMMER 2026-07-01 14:00"}));
  // The list's own text filter, over names as well.
  EXPECT_EQ(names("?q=%20Acme%20"), (V{"WAITING 2026-07-04 14:00", "FAILED-ONE 2026-07-02 14:00",
                                       "SUMMER 2026-07-01 14:00", "WINTER 2026-01-10 10:00"}));
  // Case does not matter. OTHER-CLIENT stays out although its client ID, someone-else, contains
  // "one": the filter does not look at raw IDs.
  EXPECT_EQ(names("?q=one"), (V{"FAILED-ONE 2026-07-02 14:00"}));
  // An unreadable date is refused with its text quoted; ignoring it would silently export too
  // much.
  auto bad = Get(f.url("/api/deployments.csv?from=yesterday"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(ErrorOf(bad), R"(from "yesterday" is not a date and time like 2026-03-01T00:00:00+01:00)");
  // The list takes the same filters.
  auto list = json::parse(Get(f.url("/api/deployments?status=done&to=2026-03-01T00:00:00Z")).body).as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("computerName"), "WINTER");
}

TEST(CSVExport, ManyRowsStreamInPieces) {
  ReportLab f;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    model::Deployment d;
    d.ComputerName = fmt::format("PC-{:05}", i);
    d.Status = model::DeploymentStatus::kDone;
    // 3000 messages of 100 characters are 300,000 bytes before any other cell, so the size check
    // below fails if rows are lost.
    d.Message = std::string(100, 'm');
    // One second apart, so that no two rows tie and the order is fully determined.
    d.Created = Time::FromUnix(1'700'000'000 + i);
    EXPECT_TRUE(f.app->Deployments->Put(d));
  }
  auto r = Get(f.url("/api/deployments.csv"));
  ASSERT_EQ(r.status, 200);
  EXPECT_GT(r.body.size(), 300'000u);
  auto rows = readCSV(f, r.body);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(rows[0], kHeader);
  // Row 0 is the header and the newest comes first: row 1 is PC-02999 and row 3000 is PC-00000.
  // Checking each name shows that no row is lost, doubled or swapped between pieces.
  for (int i = 0; i < n; ++i) EXPECT_EQ(rows[i + 1][0], fmt::format("PC-{:05}", n - 1 - i)) << i;
}
