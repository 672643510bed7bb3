// The first-boot agent's small rules: version comparison for detection, Windows variables in
// detection paths, and which restart an installer's exit asks for.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/firstboot_agent.h"
#include "testing/temp_dir.h"
#include "winsys/fake/fake_system.h"

namespace olvenk::agentlib {
namespace {

TEST(VersionAtLeast, ComparesNumbersFromTheLeft) {
  struct Case {
    const char *have, *want;
    bool at_least;
  } cases[] = {
      {"1.2.10", "1.2.9", true},  // numbers, not text
      {"1.2.9", "1.2.10", false},
      {"1.2", "1.2.0.0", true},  // missing parts count as 0
      {"1.2", "1.2.1", false},
      {"1.2.0.1", "1.2", true},
      {"2", "10", false},
      {"10.0.19045", "10.0.19045", true},
      {"24.08", "24.8", true},        // leading zeros do not matter
      {" 3.1 ", "3.1", true},         // registry values may carry spaces
      {"7.1.2 beta", "7.1.2", true},  // a part stops at its first non-digit
      {"7.1b", "7.2", false},
      {"", "", true},
      {"", "0.1", false},
      {"1.0", "", true},
      {"99999999999999999999", "1000000000", true},  // huge parts are capped, not overflowed
  };
  for (const auto& k : cases) EXPECT_EQ(VersionAtLeast(k.have, k.want), k.at_least) << k.have << " >= " << k.want;
}

TEST(ExpandWinVars, KnownAndOtherVariables) {
  olvenk::testing::TempDir dir;
  winsys::FakeSystem sys(dir.path());
  sys.SetEnv("ProgramFiles", "C:\\Program Files");
  sys.SetEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
  sys.SetEnv("SystemRoot", "C:\\Windows");
  sys.SetEnv("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"%ProgramFiles%\\7-Zip\\7z.exe", "C:\\Program Files\\7-Zip\\7z.exe"},
      // The longer name wins over its prefix.
      {"%ProgramFiles(x86)%\\App\\a.exe", "C:\\Program Files (x86)\\App\\a.exe"},
      {"%PROGRAMFILES(X86)%\\App", "C:\\Program Files (x86)\\App"},  // any case
      {"%systemroot%\\System32\\%SystemRoot%", "C:\\Windows\\System32\\C:\\Windows"},
      {"%APPDATA%\\Tool\\t.exe", "C:\\Users\\u\\AppData\\Roaming\\Tool\\t.exe"},  // any other variable
      {"%NOSUCHVAR%\\x", "\\x"},  // unset: empty, as the registry's expansion leaves no name behind
      {"C:\\no\\variables", "C:\\no\\variables"},
      {"100% sure", "100% sure"},  // a lone % stays
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(ExpandWinVars(sys, k.in), k.want) << k.in;
}

TEST(RestartFor, SettingAndExitCode) {
  struct Case {
    const char* reboot;
    std::int64_t code;
    bool now, atEnd;
    bool installed = true;
  } cases[] = {
      {"after", 0, true, false},  // always restarts right away
      {"after", 1603, true, false},
      {"after", 3010, true, false},
      {"", 3010, true, false},  // the installer asked: right away by default
      {"", 1641, true, false},
      {"", 0, false, false},
      {"", 1603, false, false},
      {"end", 3010, false, true},  // deferred to the end of the plan
      {"end", 0, false, false},
      {"none", 3010, false, false},  // never
      {"none", 1641, false, false},
      // An application that failed (its code not a success, or not detected) restarts nothing.
      {"after", 1603, false, false, false},
      {"", 3010, false, false, false},
      {"end", 1641, false, false, false},
  };
  for (const auto& k : cases) {
    auto r = RestartFor(k.reboot, k.code, k.installed);
    EXPECT_EQ(r.now, k.now) << k.reboot << " " << k.code << " " << k.installed;
    EXPECT_EQ(r.atEnd, k.atEnd) << k.reboot << " " << k.code << " " << k.installed;
  }
  EXPECT_EQ(DurationText(std::chrono::seconds(3)), "3s");
  EXPECT_EQ(DurationText(std::chrono::seconds(300)), "5m0s");
  EXPECT_EQ(DurationText(std::chrono::seconds(10290)), "2h51m30s");
}

TEST(FirstbootInstall, FailsWhenNoServiceIsLeftToRun) {
  struct Case {
    std::int64_t createExit;  // -1: sc.exe cannot be started
    bool installed;
  } cases[] = {{0, true}, {1073, true}, {5, false}, {1072, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.createExit);
    testing::TempDir dir;
    winsys::FakeSystem sys(dir.path());
    if (c.createExit >= 0) {
      sys.Handle("sc.exe", [&](winsys::FakeSystem&, const winsys::FakeSystem::Command& cmd) {
        const bool create = !cmd.args.empty() && cmd.args[0] == "create";
        return winsys::RunResult{create ? c.createExit : 0, create && c.createExit ? "[SC] CreateService FAILED" : "",
                                 false};
      });
    }
    auto http = NewCurlTransport();
    auto st = FirstbootAgent(sys, *http).Install();
    EXPECT_EQ(static_cast<bool>(st), c.installed) << (st ? "" : st.error().Message());
    if (!st && c.createExit > 0) {
      EXPECT_NE(st.error().Message().find("exit code " + std::to_string(c.createExit)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace olvenk::agentlib
