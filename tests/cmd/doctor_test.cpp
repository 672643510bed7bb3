// The doctor as a child process: a healthy installation against a real server, a damaged one
// repaired from ".bak" copies and the newest backup, and the failures it reports clearly.
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/olvenk_process.h"
#include "svc/stand_in.h"
#include "testing/child_process.h"

using namespace olvenk::testing;
namespace fs = std::filesystem;

namespace {

// The output with the transport error of a failed probe replaced by "<error>", which differs from
// one curl to the next; the error must still name the address asked.
std::string withoutProbeError(const std::string& out, const Installation& inst) {
  const std::string lead = "not responding on port " + std::to_string(inst.port) + ": ";
  auto at = out.find(lead);
  if (at == std::string::npos) return out;
  at += lead.size();
  auto end = out.find('\n', at);
  EXPECT_EQ(out.substr(at, ("GET " + inst.healthURL() + ": ").size()), "GET " + inst.healthURL() + ": ");
  return out.substr(0, at) + "<error>" + out.substr(end);
}

const std::string kTitle = "OLVENK 0.2.0 system check\n\n";

}  // namespace

TEST(Doctor, HealthyInstallationLooksGood) {
  Installation inst;
  ServiceStandIn s;
  s.AddUnit("olvenk.service");
  s.AddUnit("olvenk-watchdog.service");
  s.SetState("olvenk.service", "active");
  s.SetState("olvenk-watchdog.service", "active");
  auto env = StandInEnv(s);
  OlvenkProcess server({"serve", "--config", inst.config}, s.Env(), inst.dir / "serve.log");
  ASSERT_TRUE(WaitUntil([&] { return inst.Healthy(); })) << ReadText(inst.dir / "serve.log");

  const std::string checks = "[OK  ] Config                 " + inst.config +
                             "\n"
                             "[OK  ] Folders                all present\n"
                             "[OK  ] Secret key             present\n"
                             "[OK  ] Data files             readable\n"
                             "[OK  ] Service olvenk         running\n";
  const std::string web = "[OK  ] Web server             responding on port " + std::to_string(inst.port) +
                          "\n"
                          "[OK  ] Listener http          running\n";
  for (const char* word : {"doctor", "check"}) {
    auto r = RunOlvenk({word, "--config", inst.config}, env);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kTitle + checks + "[OK  ] Service olvenk-watchdog running\n" + web + "\nEverything looks good.\n")
        << word;
  }

  // A stopped watchdog is a problem; --fix starts it, and then nothing is left to report.
  s.SetState("olvenk-watchdog.service", "inactive");
  auto r = RunOlvenk({"doctor", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kTitle + checks + "[FAIL] Service olvenk-watchdog stopped\n" + web +
                       "\nProblems found. Run 'olvenk doctor --fix' to repair what can be fixed automatically.\n");
  r = RunOlvenk({"doctor", "--fix", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kTitle + checks + "[OK  ] Service olvenk-watchdog running (started)\n" + web +
                       "\nEverything looks good.\n");
  EXPECT_EQ(s.State("olvenk-watchdog.service"), "active\n");
}

TEST(Doctor, DamagedInstallationIsRepairedFromBakCopiesAndTheNewestBackup) {
  Installation inst;
  ServiceStandIn s;  // neither service installed, no server
  auto env = StandInEnv(s);
  const std::string db = inst.data("db/");

  // Two real backups: an older one in the data folder, the newest in the folder the settings name.
  WriteText(db + "clients.json", R"([{"id":"abcdefghijkmn","name":"Contoso"}])");
  WriteText(db + "builds.json", R"([{"id":"bcdefghijkmnp","name":"Old"}])");
  auto first = RunOlvenk({"backup", "--config", inst.config}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(first.out.starts_with("Backup written: " + inst.data("backups/olvenk-backup-"))) << first.out;
  const std::string older = first.out.substr(16, first.out.size() - 17);
  fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(1));
  inst.WriteSettings(R"("backup":{"dir":")" + (inst.dir / "elsewhere") + R"("})");
  WriteText(db + "builds.json", R"([{"id":"bcdefghijkmnp","name":"Windows 11 base"}])");
  auto second = RunOlvenk({"backup", "--config", inst.config}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(second.out.starts_with("Backup written: " + (inst.dir / "elsewhere/olvenk-backup-"))) << second.out;

  // Damage: half-written record files, one with a good ".bak" and one whose ".bak" is damaged too;
  // an empty record file (sound); two missing folders; no key.
  const std::string clients = ReadText(db + "clients.json");
  const std::string builds = ReadText(db + "builds.json");
  ASSERT_TRUE(builds.find("Windows 11 base") != std::string::npos) << builds;
  WriteText(db + "clients.json", clients.substr(0, clients.size() / 2));
  WriteText(db + "clients.json.bak", clients);
  WriteText(db + "builds.json", builds.substr(0, builds.size() / 2));
  WriteText(db + "builds.json.bak", R"([{"id":)");
  WriteText(db + "devices.json", "");
  fs::remove(inst.data("secret.key"));
  fs::remove_all(inst.data("tls"));
  fs::remove_all(inst.content("isos"));

  const std::string head = kTitle + "[OK  ] Config                 " + inst.config + "\n";
  const std::string tail =
      "[WARN] Service olvenk         not installed (run 'olvenk install')\n"
      "[WARN] Service olvenk-watchdog not installed (run 'olvenk install')\n"
      "[FAIL] Web server             not responding on port " +
      std::to_string(inst.port) + ": <error>\n\n";
  const std::string missing = inst.data("tls") + ", " + inst.content("isos");
  const std::string noKey = "[WARN] Secret key             not created yet (created on first start)\n";

  auto r = RunOlvenk({"doctor", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(withoutProbeError(r.out, inst),
            head + "[FAIL] Folders                missing: " + missing + " (run with --fix)\n" + noKey +
                "[FAIL] Data files             2 damaged (run with --fix, or restore a backup)\n" + tail +
                "Problems found. Run 'olvenk doctor --fix' to repair what can be fixed automatically.\n");
  EXPECT_EQ(ReadText(db + "clients.json"), clients.substr(0, clients.size() / 2));  // only looked at
  EXPECT_FALSE(fs::exists(inst.data("tls")));

  r = RunOlvenk({"doctor", "--fix", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 1);  // the server still does not answer
  EXPECT_EQ(withoutProbeError(r.out, inst),
            head + "[OK  ] Folders                recreated " + missing +
                "\n[OK  ] Folders                all present\n" + noKey +
                "[OK  ] Data files             restored 2 damaged file(s) from backup copies\n"
                "[OK  ] Data files             readable\n" +
                tail);
  EXPECT_EQ(ReadText(db + "clients.json"), clients);
  EXPECT_EQ(ReadText(db + "clients.json.damaged"), clients.substr(0, clients.size() / 2));
  EXPECT_EQ(ReadText(db + "builds.json"), builds);  // from the newest backup
  EXPECT_EQ(ReadText(db + "builds.json.damaged"), builds.substr(0, builds.size() / 2));
  EXPECT_EQ(ReadText(db + "devices.json"), "");
  EXPECT_FALSE(fs::exists(db + "devices.json.damaged"));
  EXPECT_TRUE(fs::is_directory(inst.data("tls")));
  EXPECT_TRUE(fs::is_directory(inst.content("isos")));

  // A damaged file without any good copy is reported and left as it is.
  WriteText(db + "apps.json", "[{");
  r = RunOlvenk({"doctor", "--fix", "--config", inst.config}, env);
  EXPECT_NE(r.out.find("\n[FAIL] Data files             1 damaged (run with --fix, or restore a backup)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadText(db + "apps.json"), "[{");
}

// Record files are decoded, not only read: JSON that is not an array of records is damaged (and
// restored from its ".bak" copy), while a stored value that does not decode is a warning, since the
// server loads it as its zero value.
TEST(Doctor, RecordFilesAreDecodedRecordByRecord) {
  Installation inst;
  ServiceStandIn s;
  auto env = StandInEnv(s);
  const std::string db = inst.data("db/");
  WriteText(db + "prestages.json", R"({"id":"abcdefghijkmn"})");
  WriteText(db + "prestages.json.bak", R"([{"id":"abcdefghijkmn","serial":"SN1"}])");
  WriteText(db + "apps.json", R"([{"id":"bcdefghijkmnp","name":"Broken","lastChecked":"2026-05-01T16:30:03.3+:0:05"},)"
                              R"({"name":"No ID","phase":"two"}])");
  const std::string values =
      "[WARN] Records                apps.json: record bcdefghijkmnp: field lastChecked: parsing time "
      "\"2026-05-01T16:30:03.3+:0:05\": not RFC 3339; the server loads it as its zero value\n"
      "[WARN] Records                apps.json: record #2: cannot unmarshal string into field phase of type int; "
      "the server loads it as its zero value\n";

  auto r = RunOlvenk({"doctor", "--config", inst.config}, env);
  EXPECT_NE(r.out.find("[FAIL] Data files             1 damaged (run with --fix, or restore a backup)\n" + values),
            std::string::npos)
      << r.out;
  r = RunOlvenk({"doctor", "--fix", "--config", inst.config}, env);
  EXPECT_NE(r.out.find("[OK  ] Data files             restored 1 damaged file(s) from backup copies\n"
                       "[OK  ] Data files             readable\n" +
                       values),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadText(db + "prestages.json"), R"([{"id":"abcdefghijkmn","serial":"SN1"}])");
  EXPECT_EQ(ReadText(db + "prestages.json.damaged"), R"({"id":"abcdefghijkmn"})");
}

TEST(Doctor, ConfigThatIsNotJSONAndFoldersThatCannotBeMade) {
  TempDir dir;
  ServiceStandIn s;
  auto env = StandInEnv(s);

  // The check ends at the bootstrap file, without a summary.
  WriteText(dir / "bad.json", "{\"dataDir\": ");
  auto r = RunOlvenk({"doctor", "--fix", "--config", dir / "bad.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.out.starts_with(kTitle + "[FAIL] Config                 config " + (dir / "bad.json") + " is not valid JSON: "))
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(r.err, "");

  // A data folder below a file cannot be made: --fix says why instead of suggesting itself.
  WriteText(dir / "file", "x");
  const std::string data = dir / "file/data", content = dir / "content";
  WriteText(dir / "config.json", "{\"dataDir\":\"" + data + "\",\"contentDir\":\"" + content +
                                     "\",\"httpPort\":" + std::to_string(FreePort()) + ",\"httpsPort\":0}");
  std::vector<std::string> all;
  for (const char* d : {"", "/db", "/logs", "/logs/deployments", "/backups", "/tls"}) all.push_back(data + d);
  for (const char* d : {"", "/store", "/isos", "/images", "/boot", "/uploads"}) all.push_back(content + d);
  std::string list;
  for (const auto& d : all) list += (list.empty() ? "" : ", ") + d;

  r = RunOlvenk({"doctor", "--config", dir / "config.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n[FAIL] Folders                missing: " + list + " (run with --fix)\n"), std::string::npos)
      << r.out;
  r = RunOlvenk({"doctor", "--fix", "--config", dir / "config.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find("\n[FAIL] Folders                missing: " + list + " (could not create them: create " + data + ": "),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("not a directory)\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(content));
}

TEST(Doctor, WebServerListenersAndABusyPort) {
  Installation inst;
  ServiceStandIn s;  // no services: only warnings before the web server's lines
  auto env = StandInEnv(s);
  struct Case {
    const char* mode;  // of the program answering on the web port
    std::vector<std::string> lines;
  } cases[] = {
      // An answering server: each listener on a line, a failed one is a problem.
      {"ok",
       {"[OK  ] Web server             responding on port {port}", "[OK  ] Listener http          running",
        "[FAIL] Listener dhcp          failed"}},
      // Another program holds the port and answers something else: it is named as well.
      {"503",
       {"[FAIL] Web server             not responding on port {port}: health check returned 503 "
        "Service Unavailable",
        "[FAIL] Ports                  in use by another program: ", "web port {port}/tcp\n"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ChildProcess other({"python3", TestData("svc/health_server.py"), "--mode", c.mode, "--port-file", tmp / "port"});
    inst.UsePort(std::stoi(WaitForFile(tmp / "port")));
    auto r = RunOlvenk({"doctor", "--config", inst.config}, env);
    EXPECT_EQ(r.status, 1) << c.mode;
    for (auto line : c.lines) {
      if (auto at = line.find("{port}"); at != std::string::npos) line.replace(at, 6, std::to_string(inst.port));
      if (line.starts_with("[")) line = "\n" + line;  // a whole line, else a piece of one
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_TRUE(
        r.out.ends_with("\n\nProblems found. Run 'olvenk doctor --fix' to repair what can be fixed automatically.\n"))
        << r.out;
  }
}
