// The olvenk program run as a child process: usage, exit codes, messages, serve and stop.
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs the program with args and the given OLVENK_CONFIG; captures both streams.
Run run(std::vector<std::string> args, const std::string& configEnv = "") {
  TempDir tmp;
  std::string cmd = "env ";
  // An empty configEnv means unset, not set to an empty value. Removing the variable keeps one
  // from the environment of whoever runs the tests from choosing the config.
  cmd += configEnv.empty() ? "-u OLVENK_CONFIG " : "OLVENK_CONFIG='" + configEnv + "' ";
  cmd += std::string("'") + OLVENK_BINARY + "'";
  for (auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + (tmp / "out") + " 2>" + (tmp / "err");
  int st = std::system(cmd.c_str());
  Run r;
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 comes back as
  // 512, and the macro turns it into 2 again.
  r.status = WEXITSTATUS(st);
  r.out = ReadText(tmp / "out");
  r.err = ReadText(tmp / "err");
  return r;
}

}  // namespace

TEST(Cli, UsageVersionAndUnknownCommands) {
  TempDir dir;
  auto none = run({}, dir / "cfg.json");
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.out.starts_with(
      "OLVENK 0.2.0 \xE2\x80\x94 network imaging for MSPs\n\nUsage: olvenk <command> [options]\n"));
  EXPECT_NE(none.out.find("\n  install      Install OLVENK as a service that starts at boot (run as admin/root)\n"),
            std::string::npos);
  // The default shown is the path from OLVENK_CONFIG, which is how this test can know it.
  EXPECT_NE(none.out.find("\n  --config <path>   Config file (default " + (dir / "cfg.json") + ")\n"),
            std::string::npos);
  EXPECT_TRUE(none.out.ends_with("  --port <n>        Web and boot port (install, default 80)\n"));
  EXPECT_EQ(none.out.find("  help"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "cfg.json"));  // nothing is touched

  auto help = run({"help", "--config", "/elsewhere.json"}, dir / "cfg.json");
  EXPECT_EQ(help.status, 0);
  // The texts are equal although this call passes --config, so the option does not change the
  // default that the help shows.
  EXPECT_EQ(help.out, none.out);

  for (auto v : {"version", "-v", "--version"}) {
    auto r = run({v});
    EXPECT_EQ(r.status, 0);
    // Names the platform, so this passes only for a linux/amd64 build.
    EXPECT_EQ(r.out, "OLVENK 0.2.0 (linux/amd64)\n");
  }

  auto unknown = run({"frobnicate"});
  // Status 2 stands for a command line that cannot be understood; a command that starts and then
  // fails gives 1.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "Unknown command \"frobnicate\". Run 'olvenk help'.\n");
}

TEST(Cli, OptionsParseOrFailWithStatus2) {
  TempDir dir;
  WriteText(dir / "c.json", R"({"httpPort":8080})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"url", "--config", dir / "c.json"}, 0, "http://localhost:8080/"},
      {{"url", "-config=" + (dir / "c.json")}, 0, "http://localhost:8080/"},
      {{"url", "--config=" + (dir / "c.json"), "--service"}, 0, "http://localhost:8080/"},
      {{"url", "--nope"}, 2, ""},
      {{"url", "--port", "eighty"}, 2, ""},
      {{"url", "-h"}, 0, ""},
      {{"restore"}, 1, ""},
  };
  // The rows cover one and two dashes and values after a space or an equals sign. Asking for help
  // with -h is no error, while restore without a file is understood and then fails, hence 1 and
  // not 2.
  for (const auto& c : cases) {
    auto r = run(c.args);
    // The restore row has a single argument, so the second is looked at only when it exists.
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_NE(run({"url", "--nope"}).err.find("Usage of url:"), std::string::npos);
  EXPECT_EQ(run({"restore"}).err, "Error: give the backup file: olvenk restore <file.zip>\n");

  WriteText(dir / "bad.json", "{");
  auto bad = run({"url", "--config", dir / "bad.json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: config " + (dir / "bad.json") + " is not valid JSON: ")) << bad.err;

  // Port 80 gives no port suffix; the missing file is created with the defaults.
  auto fresh = run({"url", "--config", dir / "new/config.json"});
  EXPECT_EQ(fresh.out, "http://localhost/");
  // The folder `new` did not exist either, so it is created along with the file.
  EXPECT_TRUE(fs::exists(dir / "new/config.json"));
}

TEST(Cli, ServeStopsCleanlyOnSIGTERM) {
  TempDir dir;
  WriteText(dir / "c.json", R"({"dataDir":")" + (dir / "data") + R"(","contentDir":")" + (dir / "content") +
                                R"(","httpPort":18081,"httpsPort":0})");
  // Forks instead of using run(), which waits for the program to end and gives no pid to signal.
  // The exec replaces the child, so pid is the server itself; if it fails, _exit leaves without
  // running the test program's exit handlers.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::execl(OLVENK_BINARY, OLVENK_BINARY, "serve", "--config", (dir / "c.json").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for the log line that says it started.
  for (int i = 0; i < 100 && ReadText(dir / "data/logs/olvenk.log").find("started") == std::string::npos; ++i) {
    // At most 100 rounds of 50 ms, about five seconds. After that the signal is sent even if the
    // line never appeared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // False if the signal itself ended the process, which is what SIGTERM does to a program that
  // does not handle it. The exit code below has a meaning only when this holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadText(dir / "data/logs/olvenk.log").find("OLVENK stopped"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "data/db/settings.json"));
}
