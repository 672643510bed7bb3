/*
 * Checks how the supervisor runs subsystems, retries them when they end and lists their state, and
 * which hint goes with which error. fast() shortens the waits to milliseconds, so the growing
 * retry delays can be watched in real time. The run functions work beside the test, which is why
 * their counters are atomic and the test polls with waitFor instead of expecting a state at once.
 */
#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lifecycle/supervisor.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;

namespace {

// The retry delay starts at 20 ms and doubles while it is below 600 ms: 20, 40, 80, 160, 320, 640.
// There it stays, since 640 is no longer below the mark. A run longer than longRun puts it back to
// 20 ms.
core::Supervisor::Timing fast() {
  core::Supervisor::Timing t;
  t.firstDelay = 20ms;
  t.doubleBelow = 600ms;
  t.longRun = 600ms;
  t.restartPause = 5ms;
  return t;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds max = 5s) {
  auto end = std::chrono::steady_clock::now() + max;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // A last look, for a condition that came true during the final sleep.
  return cond();
}

// Returns a copy of the entry as it is at this moment, or a default one for an unknown key, whose
// fields then fail the caller's comparison.
core::SubsystemInfo info(core::App& app, const std::string& key) {
  for (auto& s : app.Subsystems()) {
    if (s.Key == key) return s;
  }
  return {};
}

}  // namespace

TEST(Supervisor, QuickFailuresBackOffToTheCeilingAndLongRunsReset) {
  AppFixture f;
  auto lines = std::make_shared<log::MemoryLines>();
  ASSERT_TRUE(f.open());
  f.app->Log = log::Logger::Memory("test", lines);
  auto& sup = f.app->Services();
  sup.SetTiming(fast());

  std::atomic<int> runs{0};
  // Returns at once and without an error. Nobody asked it to stop, so the supervisor treats this
  // as a failure and supplies the text "stopped unexpectedly".
  sup.ensureSubsystem("tftp", "TFTP (port 69)", [&](std::stop_token) -> Status {
    ++runs;
    return {};
  });
  // Eight runs take seven retries, whose delays add up to 20 + 40 + 80 + 160 + 320 + 640 + 640 =
  // 1900 ms, well within the 10 s.
  ASSERT_TRUE(waitFor([&] { return runs >= 8; }, 10s));
  sup.stopSubsystem("tftp");
  auto s = info(*f.app, "tftp");
  EXPECT_EQ(s.State, "stopped");
  // Stopping changes the state but keeps the last error.
  EXPECT_EQ(s.Error, "stopped unexpectedly");
  // Not an exact number, as another run may begin between the wait and the stop.
  EXPECT_GE(s.Restarts, 7);
  std::string log = lines->Text();
  std::string seq;
  for (const char* d : {"20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "640ms"}) {
    // The search starts just behind the beginning of the previous match, because seq is one
    // character longer than the text before it. This enforces the order and makes the second 640ms
    // a log line of its own.
    auto at = log.find(std::string("TFTP (port 69) failed: stopped unexpectedly (retrying in ") + d + ")", seq.size());
    ASSERT_NE(at, std::string::npos) << "no retry after " << d << " in\n" << log;
    seq = log.substr(0, at + 1);
  }

  // A run that lasted longer than the long-run mark is retried after the first delay again. (The
  // logger is never swapped while supervising flows may be writing to it.)
  const std::size_t mark = lines->Text().size();
  std::atomic<int> calls{0};
  sup.ensureSubsystem("dhcp", "DHCP (port 67)", [&](std::stop_token stop) -> Status {
    if (++calls == 1) {
      // 700 ms is past the long-run mark of 600 ms, so this failure must be followed by the
      // shortest delay.
      SleepFor(stop, 700ms);
      return Fail("socket closed");
    }
    SleepFor(stop, 10s);
    return {};
  });
  ASSERT_TRUE(waitFor([&] { return calls >= 2; }));
  EXPECT_NE(lines->Text().find("DHCP (port 67) failed: socket closed (retrying in 20ms)", mark), std::string::npos);
  // The supervisor has to be stopped here: calls was declared after f and is destroyed before it,
  // while the run function still refers to it.
  EXPECT_TRUE(f.app->Stop());
}

TEST(Supervisor, EnsureRestartAndOrder) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto& sup = f.app->Services();
  sup.SetTiming(fast());
  std::atomic<int> started{0};
  auto run = [&](std::stop_token stop) -> Status {
    ++started;
    while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
    return {};
  };
  sup.ensureSubsystem("proxydhcp", "PXE (port 4011)", run);
  // The same key again while it is running must not start a second flow, so started stays at 1.
  sup.ensureSubsystem("proxydhcp", "PXE (port 4011)", run);
  // These two are only entered in the list with a given state; there is no run function behind
  // them.
  f.app->RegisterExternal("https", "Secure web server (port 8443)", "running", "");
  f.app->RegisterExternal("http", "Web and boot server (port 8080)", "failed",
                          "listen tcp :8080: bind: address already in use", EADDRINUSE);
  ASSERT_TRUE(waitFor([&] { return started == 1; }));
  // Gives a wrong second start time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 1);

  auto list = f.app->Subsystems();
  ASSERT_EQ(list.size(), 3u);
  // The list does not follow the order of registration, which was proxydhcp, https, http.
  EXPECT_EQ(list[0].Key, "http");
  EXPECT_EQ(
      list[0].Hint,
      "Another web server (IIS, Apache, nginx) is using this port. Stop it or change the OLVENK port in config.json.");
  EXPECT_EQ(list[1].Key, "https");
  EXPECT_EQ(list[2].Key, "proxydhcp");
  EXPECT_EQ(list[2].State, "running");

  // http is listed but has no run function to start again, and nope is not known at all, so both
  // are refused.
  EXPECT_FALSE(f.app->RestartSubsystem("http"));
  EXPECT_FALSE(f.app->RestartSubsystem("nope"));
  sup.stopSubsystem("proxydhcp");
  EXPECT_EQ(info(*f.app, "proxydhcp").State, "stopped");
  EXPECT_TRUE(f.app->RestartSubsystem("proxydhcp"));
  ASSERT_TRUE(waitFor([&] { return started == 2 && info(*f.app, "proxydhcp").State == "running"; }));
  EXPECT_TRUE(f.app->Stop());
  EXPECT_EQ(info(*f.app, "proxydhcp").State, "stopped");
}

TEST(Supervisor, Hints) {
  struct Case {
    Error err;
    const char* key;
    const char* hintStart;
  } cases[] = {
      {Error("listen udp :67: bind: address already in use"), "dhcp", "Another DHCP or PXE server"},
      {Error("Only one usage of each socket address (protocol/network address/port) is normally permitted."), "dhcp",
       "Another DHCP or PXE server"},
      {Error("Only one usage of each socket address"), "tftp", "Another TFTP server is using port 69"},
      {Error("bind", EADDRINUSE), "proxydhcp", "Another PXE server (often WDS)"},
      {Error("bind", EADDRINUSE), "other", ""},
      {Error("listen tcp :80: bind: permission denied"), "http", "OLVENK needs administrator/root rights"},
      {Error("bind", EACCES), "tftp", "OLVENK needs administrator/root rights"},
      {Error("An attempt was made to access a socket in a way forbidden by its access permissions."), "dhcp",
       "OLVENK needs administrator/root rights"},
      {Error("network is unreachable"), "dhcp", ""},
      {Error(""), "dhcp", ""},
  };
  // A busy port is recognised by errno or by its text, including the Windows wording, and the hint
  // then depends on the key. A key without such a hint, here other, gets an empty string. Missing
  // rights give the same hint for http, tftp and dhcp.
  for (const auto& c : cases) {
    std::string h = core::hintFor(&c.err, c.key);
    EXPECT_TRUE(h.starts_with(c.hintStart)) << c.err.Message() << " / " << c.key << " -> " << h;
    // starts_with("") is true for any string, so the cases that expect no hint need this exact
    // comparison.
    if (!*c.hintStart) {
      EXPECT_EQ(h, "");
    }
  }
  EXPECT_EQ(core::hintFor(nullptr, "dhcp"), "");
}
