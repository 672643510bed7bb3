// The systemd backend against stand-in tools: state words, start and stop polling, install and
// uninstall with the unit files, permissions and firewall rules they leave behind.
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "svc/host.h"
#include "svc/manager.h"
#include "svc/messages.h"
#include "svc/stand_in.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::ScopedEnv;
using olvenk::testing::ServiceStandIn;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

svc::ManagerOptions fastOptions(const ServiceStandIn& s) {
  svc::ManagerOptions o;
  o.root = s.root();
  o.unitDir = s.units();
  o.firewallProfileDir = s.profiles();
  o.polling.interval = std::chrono::milliseconds(2);
  o.polling.startPolls = 5;
  o.polling.stopPolls = 8;
  o.polling.settle = std::chrono::milliseconds(0);
  return o;
}

// Compares whole command lines, so a call with one more argument is not counted.
int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Stand-in tools on the PATH and a manager driving them.
struct Host {
  ServiceStandIn s;
  ScopedEnv env;
  std::unique_ptr<svc::Manager> m;
  explicit Host(const std::vector<std::string>& tools = {"systemctl"})
      : s(tools), env(s.Env()), m(svc::NewManager(fastOptions(s))) {}
};

// The mask keeps the sticky and set-ID bits along with the usual nine, so that a mode such as
// 01777 can be compared in full.
unsigned modeOf(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 07777; }

// An installation laid out in a temporary folder, with a recorder for the printed lines.
struct Layout {
  TempDir dir;
  // Lines from all installs through this Layout pile up here; a test that installs again and looks
  // at the output clears it first.
  std::vector<std::string> printed;
  svc::InstallOptions options() {
    svc::InstallOptions o;
    o.executable = dir / "bin/olvenk";
    o.configPath = dir / "etc/config.json";
    o.dataDir = dir / "lib/data";
    o.contentDir = dir / "lib/content";
    o.httpPort = 8080;
    o.httpsPort = 8443;
    // The callback holds a pointer to this Layout, which must therefore stay in place for as long
    // as the options are in use.
    o.print = [this](const std::string& line) { printed.push_back(line); };
    return o;
  }
};

}  // namespace

// Status folds systemd's ActiveState into three words. States on the way up count as running and
// "deactivating" counts as stopped, while a word it does not know gives "unknown" and not an
// error.
TEST(SystemdStatus, StateWordsAndFailures) {
  Host h;
  auto& s = h.s;
  auto& m = h.m;
  s.AddUnit("olvenk.service");
  struct Case {
    const char* active;
    const char* word;
  } cases[] = {{"active", "running"}, {"activating", "running"},   {"reloading", "running"},  {"inactive", "stopped"},
               {"failed", "stopped"}, {"deactivating", "stopped"}, {"maintenance", "unknown"}};
  for (const auto& c : cases) {
    s.SetState("olvenk.service", c.active);
    auto st = m->Status("olvenk");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(*st, c.word) << c.active;
  }

  // No unit of this name was added, so the error carries the tag that callers can test for.
  auto missing = m->Status("olvenk-watchdog");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(svc::ErrNotInstalled));
  EXPECT_EQ(missing.error().Message(), "olvenk-watchdog is not installed");

  // A systemctl that fails must not be taken for a missing unit, so this error lacks the tag and
  // carries the command, its exit status and its output.
  s.Knob("broken");
  auto broken = m->Status("olvenk");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().Is(svc::ErrNotInstalled));
  EXPECT_EQ(broken.error().Message(),
            "systemctl show --property=LoadState --property=ActiveState olvenk.service: exit status 1: "
            "System has not been booted with systemd as init system (PID 1). Can't operate.");
}

TEST(SystemdControl, StartAndStopPollUntilTheStateIsReached) {
  Host h;
  auto& s = h.s;
  auto& m = h.m;
  const auto opts = fastOptions(s);
  s.AddUnit("olvenk.service");

  ASSERT_TRUE(m->Start("olvenk"));
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
  // Forgets the start above, so that the count below covers the second call alone.
  s.ClearCalls();
  ASSERT_TRUE(m->Start("olvenk"));  // already running: no start asked
  EXPECT_EQ(count(s.Calls(), "systemctl start olvenk.service"), 0);

  ASSERT_TRUE(m->Stop("olvenk"));
  EXPECT_EQ(s.State("olvenk.service"), "inactive\n");
  s.ClearCalls();
  ASSERT_TRUE(m->Stop("olvenk"));  // already stopped
  EXPECT_EQ(count(s.Calls(), "systemctl stop olvenk.service"), 0);

  // Restart goes through stop and start, in that order.
  s.SetState("olvenk.service", "active");
  s.ClearCalls();
  ASSERT_TRUE(m->Restart("olvenk"));
  auto calls = s.Calls();
  auto stop = std::find(calls.begin(), calls.end(), "systemctl stop olvenk.service");
  auto start = std::find(calls.begin(), calls.end(), "systemctl start olvenk.service");
  ASSERT_NE(stop, calls.end());
  // Were the start missing, it would stand at end() and still compare greater than stop. The state
  // check on the next line covers that case, because the stop alone would leave the unit inactive.
  EXPECT_GT(start, stop);
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
}

// Two kinds of failure are kept apart: a command that systemctl itself refuses returns the tool's
// message at once, and a command it accepts without the state following ends in "did not start" or
// "did not stop".
TEST(SystemdControl, ServicesThatNeverArriveFailAfterThePolls) {
  Host h;
  auto& s = h.s;
  auto& m = h.m;
  const auto opts = fastOptions(s);
  s.AddUnit("olvenk.service");

  // A unit that fails right after starting never reports running.
  s.Knob("olvenk.service.start-state", "failed");
  auto st = m->Start("olvenk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "olvenk did not start");
  // One query before the start, then one for each poll: 1 + 5 = 6. This is the first thing asked
  // of this host, so no earlier calls are mixed in.
  EXPECT_EQ(count(s.Calls(), "systemctl show --property=LoadState --property=ActiveState olvenk.service"),
            1 + opts.polling.startPolls);

  // The tool's own refusal is passed on with its output.
  fs::remove(s.state() + "/olvenk.service.start-state");
  s.Knob("olvenk.service.start-fails");
  st = m->Start("olvenk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "systemctl start olvenk.service: exit status 1: Job for olvenk.service failed because the control "
            "process exited with error code.");

  // Start does not turn a missing unit into "not installed"; the answer of systemctl, with its
  // exit status 5, comes through.
  st = m->Start("olvenk-watchdog");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "systemctl start olvenk-watchdog.service: exit status 5: Failed to start "
            "olvenk-watchdog.service: Unit olvenk-watchdog.service not found.");

  // Stopping a unit that is not installed, or one that hangs, runs out of polls.
  s.ClearCalls();
  st = m->Stop("olvenk-watchdog");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "olvenk-watchdog did not stop");
  // One query first and then 8 polls make 9. A missing unit is not taken as stopped, so the
  // polling runs to its end.
  EXPECT_EQ(count(s.Calls(), "systemctl show --property=LoadState --property=ActiveState olvenk-watchdog.service"),
            1 + opts.polling.stopPolls);
  s.SetState("olvenk.service", "active");
  s.Knob("olvenk.service.stuck");
  st = m->Stop("olvenk");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "olvenk did not stop");
}

// Gives each test a host with systemctl but no firewall tool, and an empty layout to install into.
// The tests are skipped without root, since Install refuses to run without it.
class SystemdInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!svc::isAdmin()) GTEST_SKIP() << "installing needs root";
  }
  Host h;
  // These are references into h, so h has to be declared before them.
  ServiceStandIn& s = h.s;
  std::unique_ptr<svc::Manager>& m = h.m;
  Layout l;
};

TEST_F(SystemdInstall, FreshInstallWritesUnitsAndStartsBoth) {
  auto o = l.options();
  // The parent of the data and content folders is made beforehand with a known mode, so that the
  // test can show the installer leaves it alone.
  fs::create_directories(l.dir / "lib");
  fs::permissions(l.dir / "lib", fs::perms(0755));

  auto st = m->Install(o);
  ASSERT_TRUE(st) << st.error().Message();

  // The whole file is compared, so a changed, added or reordered setting in the unit has to be
  // changed here as well.
  EXPECT_EQ(ReadText(s.units() + "/olvenk.service"),
            "# Written by \"olvenk install\"; \"olvenk uninstall\" removes it.\n"
            "[Unit]\n"
            "Description=OLVENK network imaging server (network boot, web interface, deployments).\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=exec\n"
            "ExecStart=\"" +
                o.executable + "\" serve --service --config \"" + o.configPath +
                "\"\n"
                "LimitNOFILE=65536\n"
                "Restart=on-failure\n"
                "RestartSec=5s\n"
                "TimeoutStopSec=30s\n"
                "\n"
                "[Install]\n"
                "WantedBy=multi-user.target\n");
  std::string watchdog = ReadText(s.units() + "/olvenk-watchdog.service");
  EXPECT_NE(watchdog.find("\nDescription=Keeps the OLVENK service running: checks its health and restarts it if it "
                          "stops responding.\n"),
            std::string::npos);
  EXPECT_NE(
      watchdog.find("\nExecStart=\"" + o.executable + "\" watchdog --service --config \"" + o.configPath + "\"\n"),
      std::string::npos);

  // The program is a copy of the running one, executable by all.
  auto self = svc::SelfPath();
  ASSERT_TRUE(self);
  // The running program is this test binary, so that is what gets installed; comparing the sizes
  // is enough to tell it was copied.
  EXPECT_EQ(fs::file_size(o.executable), fs::file_size(*self));
  EXPECT_EQ(modeOf(o.executable), 0755u);
  EXPECT_FALSE(fs::exists(o.executable + ".old"));

  auto calls = s.Calls();
  EXPECT_EQ(count(calls, "systemctl stop olvenk.service"), 0);  // nothing was installed yet
  for (auto c : {"systemctl enable olvenk.service", "systemctl enable olvenk-watchdog.service"}) {
    EXPECT_EQ(count(calls, c), 1) << c;
  }
  auto startServer = std::find(calls.begin(), calls.end(), "systemctl start olvenk.service");
  auto startWatchdog = std::find(calls.begin(), calls.end(), "systemctl start olvenk-watchdog.service");
  // With the watchdog's start known to be in the list, a missing server start would stand at end()
  // and fail the comparison below.
  ASSERT_NE(startWatchdog, calls.end());
  EXPECT_LT(startServer, startWatchdog);
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
  EXPECT_EQ(s.State("olvenk-watchdog.service"), "active\n");

  // Only the installation's own folders lose their group and other access.
  EXPECT_EQ(modeOf(o.dataDir), 0700u);
  EXPECT_EQ(modeOf(o.contentDir), 0700u);
  EXPECT_EQ(modeOf(l.dir / "lib"), 0755u);

  // The list is compared as a whole, so the order counts and a further line would fail. The last
  // line is a warning because this host has neither firewall tool, and the installation still
  // succeeds.
  EXPECT_EQ(l.printed, (std::vector<std::string>{
                           "Program installed at " + o.executable,
                           "Services registered: OLVENK and OLVENK Watchdog (automatic start, restart on failure)",
                           "Restricted " + o.dataDir + " to its owner (mode 0700)",
                           "Restricted " + o.contentDir + " to its owner (mode 0700)",
                           "Warning: could not add the firewall rule: neither ufw nor firewall-cmd is installed; if a "
                           "firewall is active, allow TCP 8080, 8443 and UDP 67, 69, 4011",
                       }));
}

// Installs twice over the same layout. The first run leaves both services running, which the
// second has to stop before it replaces the program.
TEST_F(SystemdInstall, ReinstallStopsTheRunningServicesAndKeepsTheOldProgram) {
  auto o = l.options();
  ASSERT_TRUE(m->Install(o));
  // Marker texts stand in for the two program files, so the test can tell which one ends up as
  // ".old". One generation is kept: "the one before" is gone afterwards.
  WriteText(o.executable, "previous program");
  WriteText(o.executable + ".old", "the one before");
  // Without this knob the unit holds a plain RestartSec=5s, as the fresh install shows; version
  // 255 adds the two settings checked below.
  s.Knob("version", "systemd 255 (255.4-1)\n+PAM\n");
  s.ClearCalls();

  ASSERT_TRUE(m->Install(o));
  auto calls = s.Calls();
  auto stopWatchdog = std::find(calls.begin(), calls.end(), "systemctl stop olvenk-watchdog.service");
  auto stopServer = std::find(calls.begin(), calls.end(), "systemctl stop olvenk.service");
  ASSERT_NE(stopServer, calls.end());
  // The watchdog restarts a server that does not respond, so it has to be stopped first or it
  // could bring the server back in the middle of the installation.
  EXPECT_LT(stopWatchdog, stopServer);
  EXPECT_EQ(ReadText(o.executable + ".old"), "previous program");
  EXPECT_FALSE(fs::exists(o.executable + ".new"));
  // A systemd that can lengthen the restart delay gets the 5 s to 30 s steps.
  EXPECT_NE(ReadText(s.units() + "/olvenk.service").find("\nRestartSec=5s\nRestartSteps=2\nRestartMaxDelaySec=30s\n"),
            std::string::npos);
  EXPECT_EQ(s.State("olvenk.service"), "active\n");
}

TEST_F(SystemdInstall, PathsAreQuotedForSystemdAndControlCharactersRefused) {
  auto o = l.options();
  o.executable = l.dir / "Program Files/olvenk";
  // Holds the characters systemd treats specially inside quotes. 100% "cfg" $HOME\x.json has to
  // become 100%% \"cfg\" $$HOME\\x.json in the unit, so that systemd reads the original path back.
  o.configPath = l.dir / "100% \"cfg\" $HOME\\x.json";
  ASSERT_TRUE(m->Install(o));
  const std::string& d = l.dir.path();
  EXPECT_NE(ReadText(s.units() + "/olvenk.service")
                .find("\nExecStart=\"" + d + "/Program Files/olvenk\" serve --service --config \"" + d +
                      "/100%% \\\"cfg\\\" $$HOME\\\\x.json\"\n"),
            std::string::npos);

  // A line break in a path would add settings of its own to the unit.
  Host fresh;
  o.configPath = l.dir / "c.json\nExecStartPre=/bin/rm -rf /";
  auto st = fresh.m->Install(o);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("cannot be used in a service command line"), std::string::npos);
  // The check has to come before the unit is written. A fresh host is used because the first one
  // already holds a unit from the install above.
  EXPECT_FALSE(fs::exists(fresh.s.units() + "/olvenk.service"));
}

// Each block builds its own host with the tools it needs, while the layout and its printed lines
// are shared between them.
TEST_F(SystemdInstall, FirewallThroughUfwOrFirewalld) {
  {
    Host fw({"systemctl", "ufw"});
    // These names hide the fixture's s and m, which belong to a host without a firewall tool.
    auto& s = fw.s;
    auto& m = fw.m;
    ASSERT_TRUE(m->Install(l.options()));
    // The profile puts the TCP and UDP ports on one line, parted by "|", and ufw then allows them
    // all by the profile's name.
    EXPECT_EQ(ReadText(s.profiles() + "/olvenk"),
              "[OLVENK]\ntitle=OLVENK\ndescription=OLVENK network imaging server (network boot, web interface, "
              "deployments).\nports=8080,8443/tcp|67,69,4011/udp\n");
    auto calls = s.Calls();
    // The delete is asked for even when there is no earlier rule, so a first install and a
    // repeated one take the same path.
    EXPECT_EQ(count(calls, "ufw delete allow OLVENK"), 1);
    EXPECT_EQ(count(calls, "ufw allow OLVENK"), 1);
    EXPECT_EQ(l.printed.back(), "Firewall rule added (ufw)");

    // Uninstalling the server takes the rule away; the watchdog has none.
    s.ClearCalls();
    ASSERT_TRUE(m->Uninstall("olvenk-watchdog"));
    EXPECT_EQ(count(s.Calls(), "ufw delete allow OLVENK"), 0);
    ASSERT_TRUE(m->Uninstall("olvenk"));
    EXPECT_EQ(count(s.Calls(), "ufw delete allow OLVENK"), 1);
    EXPECT_FALSE(fs::exists(s.profiles() + "/olvenk"));
  }
  {
    Host fw({"systemctl", "ufw"});
    fw.s.Knob("ufw-fails");
    auto& m = fw.m;
    l.printed.clear();
    ASSERT_TRUE(m->Install(l.options()));  // a firewall failure only warns
    EXPECT_EQ(l.printed.back(),
              "Warning: could not add the firewall rule: ufw allow OLVENK: exit status 1: ERROR: Could not find a "
              "profile matching 'OLVENK'");
  }
  {
    Host fw({"systemctl", "firewall-cmd"});
    auto& s = fw.s;
    auto& m = fw.m;
    l.printed.clear();
    auto o = l.options();
    // A port of 0 leaves HTTPS out: 8080 is the one TCP port in the command below, and the three
    // UDP ports stay.
    o.httpsPort = 0;
    ASSERT_TRUE(m->Install(o));
    auto calls = s.Calls();
    EXPECT_EQ(count(calls,
                    "firewall-cmd --permanent --service=olvenk --add-port=8080/tcp --add-port=67/udp "
                    "--add-port=69/udp --add-port=4011/udp"),
              1);
    EXPECT_EQ(count(calls, "firewall-cmd --permanent --add-service=olvenk"), 1);
    EXPECT_EQ(count(calls, "firewall-cmd --reload"), 1);
    EXPECT_EQ(l.printed.back(), "Firewall rule added (firewalld)");
  }
}

// The watchdog's start is made to fail near the end of the installation. The error is returned,
// but the steps before it stay done, so the folder modes and printed lines can still be checked.
TEST_F(SystemdInstall, SharedFoldersKeepTheirModeAndStartFailuresAreReturned) {
  auto o = l.options();
  // A data folder everyone shares, like /tmp, is not the installation's to lock.
  fs::create_directories(l.dir / "shared");
  fs::permissions(l.dir / "shared", fs::perms(01777));
  o.dataDir = l.dir / "shared";
  s.Knob("olvenk-watchdog.service.start-fails");
  auto st = m->Install(o);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("systemctl start olvenk-watchdog.service: exit status 1"), std::string::npos);
  EXPECT_EQ(modeOf(l.dir / "shared"), 01777u);
  EXPECT_NE(std::find(l.printed.begin(), l.printed.end(),
                      "Left the permissions of " + o.dataDir +
                          " unchanged: it is a shared folder, not the "
                          "installation's own"),
            l.printed.end());
  // The content folder is locked all the same: a shared data folder exempts itself and not its
  // sibling.
  EXPECT_EQ(modeOf(o.contentDir), 0700u);
}

TEST_F(SystemdInstall, NeedsRootAndAWritableProgramFolder) {
  auto o = l.options();

  // Dropping root would affect the whole test process, so a child does it and reports through its
  // exit status: 0 for the expected refusal, 1 for another outcome, 2 if the user could not be
  // changed.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::seteuid(65534) != 0) ::_exit(2);
    auto st = m->Install(o);
    ::_exit(!st && st.error().Message() == "run the installer as root (for example: sudo olvenk install)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The check for root comes before the first systemctl call, so a refused install leaves the
  // services as they were.
  EXPECT_TRUE(s.Calls().empty());

  // The program's folder cannot be made where a file stands.
  WriteText(l.dir / "bin", "a file");
  auto st = m->Install(o);
  ASSERT_FALSE(st);
  // Install puts "copy program: " in front of the error from the copy step. The program is copied
  // before the units are written, which is why no unit exists afterwards.
  EXPECT_TRUE(st.error().Message().starts_with("copy program: create " + (l.dir / "bin") + ": "))
      << st.error().Message();
  EXPECT_FALSE(fs::exists(s.units() + "/olvenk.service"));
}

TEST(SystemdUninstall, RemovesTheUnitOrSaysItIsNotInstalled) {
  Host h;
  auto& s = h.s;
  auto& m = h.m;
  s.AddUnit("olvenk.service");
  s.SetState("olvenk.service", "active");

  ASSERT_TRUE(m->Uninstall("olvenk"));
  EXPECT_FALSE(fs::exists(s.units() + "/olvenk.service"));
  auto calls = s.Calls();
  // The unit is stopped and disabled while systemd still knows it; after the reload, reset-failed
  // clears any failed state it left behind.
  std::vector<std::string> order = {"systemctl stop olvenk.service", "systemctl disable olvenk.service",
                                    "systemctl daemon-reload", "systemctl reset-failed olvenk.service"};
  auto at = calls.begin();
  for (const auto& c : order) {
    // Each search starts where the last one ended, so the calls must appear in this order, though
    // others may stand between them. Once one is missing, at stays at the end and the later ones
    // fail too.
    at = std::find(at, calls.end(), c);
    EXPECT_NE(at, calls.end()) << c;
  }

  // A second removal finds no unit and says so with the tagged error, so a caller can choose to
  // ignore it.
  auto st = m->Uninstall("olvenk");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(svc::ErrNotInstalled));
  EXPECT_EQ(st.error().Message(), "olvenk is not installed");
}
