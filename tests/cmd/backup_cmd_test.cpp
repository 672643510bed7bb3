// The backup and restore commands as child processes: through a running server or directly,
// hostile archive names, and the services stopped and started around a restore.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/olvenk_process.h"
#include "svc/stand_in.h"
#include "testing/child_process.h"

using namespace olvenk::testing;
namespace fs = std::filesystem;

namespace {

// A zip archive with the given entries ("name=content"), names taken as they are.
std::string makeZip(const std::string& path, const std::vector<std::string>& entries) {
  // Each entry is wrapped in single quotes, so the shell hands backslashes and dots to the script
  // unchanged: the name `db\..\..\escape.json` arrives exactly as written. A name or content with
  // a single quote in it would end the quoting early, so callers must not pass one.
  std::string cmd = "python3 '" + TestData("watchdog/make_zip.py") + "' '" + path + "'";
  for (const auto& e : entries) cmd += " '" + e + "'";
  // An EXPECT, because gtest's ASSERT macros need a function returning void. A failed script is
  // therefore reported, but the path is still returned and the test goes on with it.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  // The condition tests p first, so a popen that failed yields an empty string. Only the n bytes
  // just read are appended, as the last chunk is usually shorter than the buffer.
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Waits for the command to end. Its exit status is dropped, so a command that fails shows up
  // only through what its output lacks.
  if (p) ::pclose(p);
  return out;
}

// Every file, folder and link below root except those under the skipped paths, with contents.
std::map<std::string, std::string> snapshot(const std::string& root, const std::vector<std::string>& skip) {
  // Keyed by path in sorted order, so two snapshots compare equal whatever order the folder
  // iteration returned the entries in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string p = e.path().string();
    // The match is on leading characters, not on whole path components: skipping `x/db` also skips
    // `x/db.json`. Skipped folders are still walked; their entries are just not recorded.
    if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return p.starts_with(s); })) continue;
    // Links are tested first because is_directory and reading follow them. Otherwise a link to a
    // folder would be recorded as "<dir>", and a link replaced by a file of equal content would
    // look unchanged.
    if (e.is_symlink()) {
      out[p] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[p] = "<dir>";
    } else {
      out[p] = ReadText(p);
    }
  }
  return out;
}

}  // namespace

// Runs the command against a small Python server that returns a fixed answer and records the
// request it got. The cases vary the service state and the HTTP status; the last part has an
// active service with nothing answering.
TEST(BackupCommand, AsksTheRunningServerAndPrintsWhatItAnswers) {
  Installation inst;
  ServiceStandIn s;
  s.AddUnit("olvenk.service");
  auto env = StandInEnv(s);
  struct Case {
    const char* state;  // of the server's service
    int status;         // of the server's answer
    std::string body;
    std::string out;
  } cases[] = {
      {"active", 200, "{\"name\":\"olvenk-backup-20240501-134500.zip\"}\n",
       "{\"name\":\"olvenk-backup-20240501-134500.zip\"}\n"},
      // An access password turns the request away; that answer is printed all the same.
      {"active", 401, "{\"error\":\"Sign in first\"}", "{\"error\":\"Sign in first\"}\n"},
      // A server started from a console holds the records as well, so it is asked too.
      {"inactive", 500, "{\"error\":\"disk full\"}\n", "{\"error\":\"disk full\"}\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so a port or record file left by the previous server cannot be
    // mistaken for the new one's.
    TempDir tmp;
    s.SetState("olvenk.service", c.state);
    ChildProcess server({"python3", TestData("watchdog/backup_server.py"), "--port-file", tmp / "port", "--record",
                         tmp / "record", "--status", std::to_string(c.status), "--body", c.body});
    // The port is known only once the server has written it to its file, so this wait has to come
    // before the command runs.
    inst.UsePort(std::stoi(WaitForFile(tmp / "port")));
    auto r = RunOlvenk({"backup", "--config", inst.config}, env);
    // The exit status is 0 even for the 401 and 500 answers: getting any reply counts as success
    // here, and the caller has to read the printed body to learn the outcome.
    EXPECT_EQ(r.status, 0) << c.body << r.err;
    // The output ends in exactly one newline. The 401 body has none and gets one added; the other
    // bodies already end in one and do not get a second.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadText(tmp / "record"), "POST /api/system/backup X-OLVENK=1 body=0\n");
  }
  EXPECT_FALSE(fs::exists(inst.data("backups")));  // nothing written beside the server

  // A service that runs but does not answer: no reply is an error, and nothing is opened directly.
  s.SetState("olvenk.service", "active");
  inst.UsePort(FreePort());
  auto r = RunOlvenk({"backup", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 1);
  // Only the start of the message is compared; what follows the last colon is the reason the
  // request failed.
  EXPECT_TRUE(r.err.starts_with("Error: ask the server for a backup: POST http://127.0.0.1:" +
                                std::to_string(inst.port) + "/api/system/backup: "))
      << r.err;
  // A backup made directly does contain secret.key, as the next test shows, so the missing file is
  // the sign that the command did not open the records itself.
  EXPECT_FALSE(fs::exists(inst.data("secret.key")));
}

// With no unit registered and no server started, the command has to create the archive on its own.
// The second half checks two failures, a backup folder that cannot be made and a config of the
// wrong shape.
TEST(BackupCommand, WritesTheBackupItselfWhenNoServerRuns) {
  Installation inst;
  ServiceStandIn s;
  auto env = StandInEnv(s);

  auto r = RunOlvenk({"backup", "--config", inst.config}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("Backup written: " + inst.data("backups/olvenk-backup-"))) << r.out;
  ASSERT_TRUE(r.out.ends_with(".zip\n")) << r.out;
  EXPECT_EQ(r.err, "");
  // The prefix "Backup written: " is 16 characters long and the newline is one more, hence 17. For
  // "Backup written: /a.zip\n", 23 characters, this takes 6 from position 16: "/a.zip". The
  // assertions above guarantee that both ends are there.
  const std::string archive = r.out.substr(16, r.out.size() - 17);
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // The mask leaves just the permission bits. The archive carries secret.key, so only its owner
  // may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto names =
      shell("python3 -c 'import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist())' '" + archive + "'");
  EXPECT_NE(names.find("db/settings.json"), std::string::npos) << names;
  EXPECT_NE(names.find("secret.key"), std::string::npos) << names;

  // Failures end the command with status 1 and the reason.
  WriteText(inst.dir / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails for root
  // too, which removed permissions would not ensure.
  inst.WriteSettings(R"("backup":{"dir":")" + (inst.dir / "file/backups") + R"("})");
  r = RunOlvenk({"backup", "--config", inst.config}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names the path that is in the way.
  EXPECT_EQ(r.err, "Error: mkdir " + (inst.dir / "file") + ": not a directory\n");

  // An array is well-formed JSON, but the config must be an object; the command reports it with
  // the same message as a syntax error.
  WriteText(inst.dir / "bad.json", "[]");
  r = RunOlvenk({"backup", "--config", inst.dir / "bad.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: config " + (inst.dir / "bad.json") + " is not valid JSON: ")) << r.err;
}

// Mixes three entries that a restore accepts with names that try to land elsewhere, then compares
// everything outside the records before and after. The unwanted entries are passed over and do not
// make the restore fail.
TEST(RestoreCommand, HostileEntryNamesChangeNothingOutsideTheRecordFolder) {
  Installation inst;
  ServiceStandIn s;
  auto env = StandInEnv(s);
  WriteText(inst.data("logs/olvenk.log"), "server log\n");
  WriteText(inst.data("tls/cert.pem"), "CERT");
  WriteText(inst.data("secret.key"), "OLDKEY");
  // Differs from the X that the escaping entries carry, so an overwrite would show in the
  // snapshot.
  WriteText(inst.dir / "escape.json", "mine");
  WriteText(inst.dir / "target.json", "TARGET");
  fs::create_symlink(inst.dir / "target.json", inst.data("db/link.json"));
  const std::string archive = makeZip(inst.dir / "hostile.zip", {
                                                                    "db/clients.json=[]",
                                                                    "db/link.json=[1]",
                                                                    "secret.key=NEWKEY",
                                                                    "db/../escape.json=X",
                                                                    "db/../../escape.json=X",
                                                                    "../escape.json=X",
                                                                    "/tmp/olvenk-restore-escape.json=X",
                                                                    "db/sub/deep.json=X",
                                                                    "db\\..\\..\\escape.json=X",
                                                                    "db/notes.txt=X",
                                                                    "logs/olvenk.log=X",
                                                                    "tls/cert.pem=X",
                                                                });
  const std::vector<std::string> skip = {inst.data("db"), inst.data("secret.key")};
  // Taken after makeZip because the archive lies in the same folder and would otherwise count as a
  // change.
  auto before = snapshot(inst.dir.path(), skip);

  auto r = RunOlvenk({"restore", "--config", inst.config, archive}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup restored.\n");
  EXPECT_EQ(snapshot(inst.dir.path(), skip), before);
  // This path is outside the installation's folder, so the snapshots cannot cover it.
  EXPECT_FALSE(fs::exists("/tmp/olvenk-restore-escape.json"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(inst.data("db"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list also rules out the `sub` folder and notes.txt. settings.json does not come from
  // the archive.
  EXPECT_EQ(names, (std::vector<std::string>{"clients.json", "link.json", "settings.json"}));
  EXPECT_EQ(ReadText(inst.data("db/clients.json")), "[]");
  // The link itself is replaced; what it pointed at is not written through it.
  EXPECT_FALSE(fs::is_symlink(inst.data("db/link.json")));
  EXPECT_EQ(ReadText(inst.data("db/link.json")), "[1]");
  EXPECT_EQ(ReadText(inst.dir / "target.json"), "TARGET");
  EXPECT_EQ(ReadText(inst.data("secret.key")), "NEWKEY");
  EXPECT_TRUE(ServiceChanges(s).empty());
}

// The steps share one installation and build on each other's service states: a good restore, a
// failing one, one with the services already stopped, and one refused because a server answers.
TEST(RestoreCommand, StopsTheServicesAroundTheRestoreAndRefusesALiveServer) {
  Installation inst;
  ServiceStandIn s;
  s.AddUnit("olvenk.service");
  s.AddUnit("olvenk-watchdog.service");
  s.SetState("olvenk.service", "active");
  s.SetState("olvenk-watchdog.service", "active");
  auto env = StandInEnv(s);
  const std::string archive = makeZip(inst.dir / "good.zip", {"db/clients.json=[]", "secret.key=KEY"});

  auto r = RunOlvenk({"restore", "--config", inst.config, archive}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup restored.\n");
  // The watchdog is stopped first and started last, so it is down for the whole time the server
  // is.
  EXPECT_EQ(ServiceChanges(s), (std::vector<std::string>{
                                   "systemctl stop olvenk-watchdog.service",
                                   "systemctl stop olvenk.service",
                                   "systemctl start olvenk.service",
                                   "systemctl start olvenk-watchdog.service",
                               }));
  EXPECT_EQ(ReadText(inst.data("db/clients.json")), "[]");

  // A restore that fails leaves both services stopped.
  s.ClearCalls();
  WriteText(inst.dir / "not.zip", "not a zip archive");
  r = RunOlvenk({"restore", "--config", inst.config, inst.dir / "not.zip"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: open " + (inst.dir / "not.zip") + ": ")) << r.err;
  EXPECT_EQ(r.out, "");
  // The stops are recorded although the archive cannot be opened, so the services go down before
  // it is read. No start follows.
  EXPECT_EQ(ServiceChanges(s),
            (std::vector<std::string>{"systemctl stop olvenk-watchdog.service", "systemctl stop olvenk.service"}));
  EXPECT_EQ(s.State("olvenk.service"), "inactive\n");
  EXPECT_EQ(s.State("olvenk-watchdog.service"), "inactive\n");

  // Services that were not running are left alone.
  s.ClearCalls();
  // Relies on the failed restore above having left both services inactive; a step put in between
  // must keep them so.
  r = RunOlvenk({"restore", "--config", inst.config, archive}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ServiceChanges(s).empty());

  // A server answering from a console would undo the restore: it is refused, nothing written.
  ChildProcess console({"python3", TestData("svc/health_server.py"), "--mode", "ok", "--port-file", inst.dir / "port"});
  inst.UsePort(std::stoi(WaitForFile(inst.dir / "port")));
  // Unlike the "[]" in the archive, so a restore that wrote anything here would be noticed.
  WriteText(inst.data("db/clients.json"), "[\"mine\"]");
  r = RunOlvenk({"restore", "--config", inst.config, archive}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: the server answers on port " + std::to_string(inst.port) +
                       " but is not running as the service; stop it before restoring a backup\n");
  EXPECT_EQ(ReadText(inst.data("db/clients.json")), "[\"mine\"]");
}
