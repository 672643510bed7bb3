// The watchdog as its own process against a real `olvenk serve` that the test pauses and kills,
// with a stand-in systemctl that records the restarts and shortened intervals.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/olvenk_process.h"
#include "svc/stand_in.h"
#include "testing/child_process.h"

using namespace olvenk::testing;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

namespace {

// The stand-in service tools and the watchdog's pace (milliseconds).
std::map<std::string, std::string> watchdogEnv(const ServiceStandIn& s, const std::map<std::string, int>& times) {
  auto env = StandInEnv(s);
  for (const auto& [k, v] : times) env["OLVENK_WATCHDOG_" + k + "_MS"] = std::to_string(v);
  return env;
}

// "2024-05-01 13:45:00  " in front of every line.
bool stamped(const std::string& line) {
  const std::string shape = "dddd-dd-dd dd:dd:dd  ";
  if (line.size() <= shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

// The messages of watchdog.log, without their time stamps (a line without one is kept whole, so
// the comparison shows it).
std::vector<std::string> messages(const Installation& inst) {
  std::vector<std::string> out;
  std::string text = ReadText(inst.data("logs/watchdog.log")), line;
  for (char c : text) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    out.push_back(stamped(line) ? line.substr(21) : line);
    line.clear();
  }
  return out;
}

// The messages that are not probe failures.
std::vector<std::string> events(const Installation& inst) {
  auto all = messages(inst);
  std::erase_if(all, [](const std::string& m) { return m.starts_with("health check failed ("); });
  return all;
}

int count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

unsigned mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

const std::string kRestarted = "server was not responding; restarted the service";

}  // namespace

TEST(Watchdog, RestartsAHungServerAfterTheThirdFailedProbe) {
  Installation inst;
  ServiceStandIn s;
  s.AddUnit("olvenk.service");
  s.AddUnit("olvenk-watchdog.service");
  s.SetState("olvenk.service", "active");
  s.SetState("olvenk-watchdog.service", "active");  // else the server's health checks start it
  auto env = watchdogEnv(s, {{"EVERY", 100}, {"GRACE", 200}, {"REGRACE", 60000}, {"PROBE_TIMEOUT", 300}});

  auto server = std::make_unique<OlvenkProcess>(std::vector<std::string>{"serve", "--config", inst.config}, s.Env(),
                                                inst.dir / "serve.log");
  ASSERT_TRUE(WaitUntil([&] { return inst.Healthy(); })) << ReadText(inst.dir / "serve.log");
  OlvenkProcess dog({"watchdog", "--config", inst.config}, env, inst.dir / "watchdog.out");

  // An answering server is probed and left alone.
  ASSERT_TRUE(WaitUntil([&] { return !messages(inst).empty(); }));
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(messages(inst),
            std::vector<std::string>{"watchdog started (checking " + inst.healthURL() + " every 100ms)"});
  EXPECT_EQ(ServiceChanges(s), std::vector<std::string>{});

  // Paused, it accepts connections but never answers: each probe runs into its time-out.
  server->Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return count(messages(inst), kRestarted) == 1; })) << ReadText(inst.dir / "watchdog.out");
  auto m = messages(inst);
  ASSERT_EQ(m.size(), 5u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(
        m[i].starts_with("health check failed (" + std::to_string(i) + " in a row): GET " + inst.healthURL() + ": "))
        << m[i];
  }
  EXPECT_EQ(m[4], kRestarted);
  // The restart is the service manager's: stop, then start, once.
  auto calls = s.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "systemctl stop olvenk.service"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "systemctl start olvenk.service"), 1);
  EXPECT_LT(std::find(calls.begin(), calls.end(), "systemctl stop olvenk.service"),
            std::find(calls.begin(), calls.end(), "systemctl start olvenk.service"));
  EXPECT_EQ(s.State("olvenk.service"), "active\n");

  const std::string incidents = inst.data("logs/watchdog-incidents.jsonl");
  auto written = lines(ReadText(incidents));
  ASSERT_EQ(written.size(), 1u);
  for (const char* part : {"\"source\":\"watchdog\"", "\"severity\":\"warning\"", "\"check\":\"OLVENK service\"",
                           "\"message\":\"The OLVENK service stopped responding\"",
                           "\"action\":\"Watchdog restarted the service\"", "\"resolved\":false"}) {
    EXPECT_TRUE(has(written[0], part)) << part << " in " << written[0];
  }
  EXPECT_EQ(mode(incidents), 0640u);
  EXPECT_EQ(mode(inst.data("logs/watchdog.log")), 0640u);
  EXPECT_TRUE(has(ReadText(inst.dir / "watchdog.out"), kRestarted));

  // What the service manager would do: the hung process goes, a new one starts. Without a backup
  // the new server makes its first one, and the health run after that job imports the incidents.
  server.reset();
  fs::remove_all(inst.data("backups"));
  server = std::make_unique<OlvenkProcess>(std::vector<std::string>{"serve", "--config", inst.config}, s.Env(),
                                           inst.dir / "serve.log");
  EXPECT_TRUE(WaitUntil([&] {
    return !fs::exists(incidents) && has(ReadText(inst.data("db/incidents.json")), "Watchdog restarted the service");
  })) << ReadText(inst.dir / "serve.log");
  auto stored = ReadText(inst.data("db/incidents.json"));
  EXPECT_TRUE(has(stored, "\"source\":\"watchdog\"")) << stored;
  EXPECT_FALSE(has(stored, "\"id\":\"\"")) << stored;

  EXPECT_EQ(dog.Stop(SIGTERM), 0);
  EXPECT_EQ(messages(inst).back(), "watchdog stopping");
}

TEST(Watchdog, FifthRecoveryWithinTheWindowRepairsAndSlowsDown) {
  Installation inst("\"backup\":{\"enabled\":false}");
  ServiceStandIn s;
  s.AddUnit("olvenk.service");
  s.SetState("olvenk.service", "inactive");
  const int slow = 2000;
  auto env = watchdogEnv(s, {{"EVERY", 40}, {"GRACE", 400}, {"REGRACE", 40}, {"SLOW", slow}, {"PROBE_TIMEOUT", 200}});

  // A damaged installation: a half-written record file beside its good ".bak", a missing folder.
  const std::string good = "[{\"id\":\"abcdefghijkmn\",\"name\":\"Contoso\"}]";
  WriteText(inst.data("db/clients.json"), good.substr(0, 17));
  WriteText(inst.data("db/clients.json.bak"), good);
  std::string log;
  for (int i = 1; i <= 8; ++i) log += "server line " + std::to_string(i) + "\n";
  WriteText(inst.data("logs/olvenk.log"), log);

  // Nothing answers on the port yet.
  auto start = Steady::now();
  OlvenkProcess dog({"watchdog", "--config", inst.config}, env, inst.dir / "watchdog.out");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(count(messages(inst), "health check failed"), 0) << "probed inside the start grace";
  ASSERT_TRUE(WaitUntil([&] { return count(messages(inst), "server was not responding;") == 5; }))
      << ReadText(inst.dir / "watchdog.out");
  auto fifth = Steady::now();
  EXPECT_GE(fifth - start, milliseconds(400));

  const std::string keepsFailing =
      "OLVENK keeps failing (4 restarts in 15 minutes). Last log lines: server line 3 | server line 4 | server line 5 "
      "| server line 6 | server line 7 | server line 8";
  EXPECT_EQ(events(inst), (std::vector<std::string>{
                              "watchdog started (checking " + inst.healthURL() + " every 40ms)",
                              "server was not responding; started the service (it was stopped)",
                              kRestarted,
                              kRestarted,
                              kRestarted,
                              keepsFailing,
                              kRestarted,
                          }));
  auto written = lines(ReadText(inst.data("logs/watchdog-incidents.jsonl")));
  ASSERT_EQ(written.size(), 6u);
  EXPECT_TRUE(has(written[0], "\"action\":\"Watchdog started the service (it was stopped)\""));
  for (int i : {1, 2, 3, 5}) EXPECT_TRUE(has(written[i], "\"severity\":\"warning\"")) << written[i];
  EXPECT_TRUE(has(written[4], "\"severity\":\"error\",\"check\":\"OLVENK service\",\"message\":\"" + keepsFailing +
                                  "\",\"action\":\"Self-repair: checked folders; restored 1 damaged data file(s) "
                                  "from their backup copies\""))
      << written[4];
  EXPECT_EQ(ReadText(inst.data("db/clients.json")), good);
  EXPECT_EQ(ReadText(inst.data("db/clients.json.damaged")), good.substr(0, 17));
  EXPECT_TRUE(fs::is_directory(inst.content("isos")));

  // After the self-repair the next probe waits the slow delay.
  ASSERT_TRUE(WaitUntil([&] { return count(messages(inst), "health check failed") == 16; }));
  EXPECT_GE(Steady::now() - fifth, milliseconds(slow - 300));

  // The first probe that succeeds brings back the normal pace: a paused server is noticed at once.
  OlvenkProcess server({"serve", "--config", inst.config}, s.Env(), inst.dir / "serve.log");
  ASSERT_TRUE(WaitUntil([&] { return inst.Healthy(); })) << ReadText(inst.dir / "serve.log");
  ASSERT_TRUE(WaitUntil([&] { return count(messages(inst), "server is responding again") == 1; }));
  server.Signal(SIGSTOP);
  auto paused = Steady::now();
  ASSERT_TRUE(WaitUntil([&] { return count(messages(inst), "health check failed") == 17; }));
  EXPECT_LT(Steady::now() - paused, milliseconds(slow - 500));
}

TEST(Watchdog, LeavesAnAnsweringServerAloneAndReportsWhatItCannotRecover) {
  Installation inst;
  ServiceStandIn s;  // no unit: the service is not installed
  auto env = watchdogEnv(s, {{"EVERY", 30}, {"GRACE", 30}, {"REGRACE", 30}, {"PROBE_TIMEOUT", 300}});

  // A bootstrap file that is not JSON ends the command at once.
  WriteText(inst.dir / "bad.json", "{\"httpPort\": ");
  auto bad = RunOlvenk({"watchdog", "--config", inst.dir / "bad.json"}, env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: config " + (inst.dir / "bad.json") + " is not valid JSON: ")) << bad.err;

  // A server that answers 200 is alive, whatever its "ok" says.
  {
    ChildProcess health(
        {"python3", TestData("svc/health_server.py"), "--mode", "okfalse", "--port-file", inst.dir / "port"});
    inst.UsePort(std::stoi(WaitForFile(inst.dir / "port")));
    OlvenkProcess dog({"watchdog", "--config", inst.config}, env, inst.dir / "watchdog.out");
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(dog.Stop(SIGTERM), 0);
  }
  EXPECT_EQ(messages(inst), (std::vector<std::string>{"watchdog started (checking " + inst.healthURL() + " every 30ms)",
                                                      "watchdog stopping"}));
  EXPECT_EQ(ServiceChanges(s), std::vector<std::string>{});
  EXPECT_EQ(mode(inst.data("logs")), 0750u);  // made by the watchdog

  // With the server gone and no service to start, the failure is logged and reported.
  OlvenkProcess dog({"watchdog", "--config", inst.config}, env, inst.dir / "watchdog.out");
  ASSERT_TRUE(WaitUntil([&] { return count(events(inst), "could not recover") == 1; }));
  const std::string cause =
      "systemctl start olvenk.service: exit status 5: Failed to start olvenk.service: Unit "
      "olvenk.service not found.";
  EXPECT_EQ(events(inst).back(), "could not recover the service: " + cause);
  auto written = lines(ReadText(inst.data("logs/watchdog-incidents.jsonl")));
  ASSERT_GE(written.size(), 1u);
  EXPECT_TRUE(has(written[0],
                  "\"severity\":\"error\",\"check\":\"OLVENK service\",\"message\":\"The OLVENK service "
                  "stopped responding and could not be restarted: " +
                      cause + "\""))
      << written[0];
  EXPECT_FALSE(has(written[0], "Watchdog ")) << written[0];
}
