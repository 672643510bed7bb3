/*
 * Drives the notification code against a real HTTP receiver in a child process and checks what
 * arrives there and what reaches the log. A Receiver gives the Python script its own temporary
 * directory, learns the port from one file and reads the recorded posts back from another. The
 * first test sends deployment outcomes to three paths of one receiver. The second calls postJSON
 * directly and searches an in-memory log for what may and may not appear in it.
 */
#include <chrono>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "core/app.h"
#include "core/lifecycle/notify.h"
#include "testing/app_fixture.h"
#include "testing/child_process.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;
using olvenk::testing::ChildProcess;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;

namespace {

// A Python HTTP receiver on loopback that records each POST as a JSON line.
struct Receiver {
  // Declared before proc and so destroyed after it: the directory outlasts the handle to the child
  // that writes into it.
  TempDir dir;
  std::unique_ptr<ChildProcess> proc;
  std::string base;
  explicit Receiver(int status = 200, double delay = 0) {
    proc = std::make_unique<ChildProcess>(std::vector<std::string>{"python3", TestData("core/http_receiver.py"),
                                                                   dir / "port", dir / "posts", std::to_string(status),
                                                                   std::to_string(delay)});
    // No trailing slash, so callers append "/teams" and the like. The part before the port is 17
    // characters long, which the log test relies on.
    base = "http://127.0.0.1:" + WaitForFile(dir / "port");
  }
  // Polls up to 500 times with pauses of 10 ms, about 5 seconds. It returns what it has even if
  // fewer than want arrived, so the caller must check the size.
  std::vector<boost::json::object> posts(std::size_t want) {
    std::vector<boost::json::object> out;
    for (int i = 0; i < 500; ++i) {
      // The whole file is read anew in each round; without this the earlier records would be
      // counted twice.
      out.clear();
      for (auto& line : Split(ReadText(dir / "posts"), "\n")) {
        if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
      }
      if (out.size() >= want) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }
};

std::string field(const boost::json::object& o, const char* k) { return std::string(o.at(k).as_string()); }

}  // namespace

TEST(Notify, DeploymentOutcomeGoesToTeamsSlackAndWebhook) {
  Receiver rx;
  AppFixture f;
  ASSERT_TRUE(f.open());
  f.app->UpdateSettings([&](model::Settings& s) {
    s.Notify.TeamsURL = rx.base + "/teams";
    s.Notify.SlackURL = rx.base + "/slack";
    s.Notify.WebhookURL = rx.base + "/hook";
  });
  model::Client c;
  c.Name = "Acme";
  EXPECT_TRUE(f.app->Clients->Put(c));
  model::Build b;
  b.Name = "Win11 Office";
  EXPECT_TRUE(f.app->Builds->Put(b));
  model::Deployment d;
  d.ID = "d1";
  d.ClientID = c.ID;
  d.BuildID = b.ID;
  d.Hardware.Serial = "SN123";
  d.Status = model::DeploymentStatus::kDone;
  d.Message = "Windows is ready.";
  core::notifyDeployment(*f.app, d);

  auto posts = rx.posts(3);
  ASSERT_EQ(posts.size(), 3u);
  std::map<std::string, boost::json::object> byPath;
  // Keyed by path, so the checks below do not depend on the order of arrival.
  for (auto& p : posts) byPath[field(p, "path")] = p;
  for (const char* chat : {"/teams", "/slack"}) {
    auto body = boost::json::parse(field(byPath.at(chat), "body")).as_object();
    EXPECT_EQ(field(body, "text"), "OLVENK: SN123 (Acme Win11 Office) finished. Windows is ready.");
    EXPECT_EQ(field(byPath.at(chat), "contentType"), "application/json");
  }
  auto hook = boost::json::parse(field(byPath.at("/hook"), "body")).as_object();
  EXPECT_EQ(field(hook, "event"), "deployment.done");
  EXPECT_EQ(field(hook.at("deployment").as_object(), "clientName"), "Acme");

  // Failures off: nothing is sent for a failed deployment.
  f.app->UpdateSettings([](model::Settings& s) { s.Notify.OnFail = false; });
  d.Status = model::DeploymentStatus::kFailed;
  core::notifyDeployment(*f.app, d);
  core::TestNotification(*f.app);
  posts = rx.posts(6);
  ASSERT_EQ(posts.size(), 6u);  // only the three of the test notification
  // Index 3 is the first record after those of the finished deployment. posts() returns as soon as
  // six are there, so the size alone would not show a failure message among them; its text would
  // match neither form.
  for (std::size_t i = 3; i < 6; ++i) {
    auto body = field(posts[i], "body");
    EXPECT_TRUE(body.find("test notification") != std::string::npos || body == R"({"event":"test"})") << body;
  }
}

TEST(Notify, FailuresAreLoggedWithTheRedactedAddressOnly) {
  auto lines = std::make_shared<log::MemoryLines>();
  auto log = log::Logger::Memory("test", lines);
  Receiver refusing(500);
  core::postJSON(log, refusing.base + "/hooks/T000/B000/SECRETTOKEN", "{}");
  // substr(17) leaves just the port. The redacted address keeps scheme, host and port, and an
  // ellipsis (U+2026 in UTF-8) stands for the path.
  EXPECT_NE(lines->Text().find("notification to http://127.0.0.1:" + refusing.base.substr(17) +
                               "/\xE2\x80\xA6 returned 500 Internal Server Error"),
            std::string::npos)
      << lines->Text();

  // A receiver that never answers in time: the post gives up at its total time-out.
  Receiver slow(200, 5);
  auto start = std::chrono::steady_clock::now();
  core::postJSON(log, slow.base + "/x/SECRETTOKEN", "{}", 400ms);
  // The bound lies between the 400 ms allowed and the 5 s the receiver waits: slack for a slow
  // machine, yet a post that waited for the answer would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(lines->Text().find("failed: Timeout was reached"), std::string::npos) << lines->Text();

  core::postJSON(log, "ftp://example.com/x", "{}");
  EXPECT_EQ(lines->Text().find("SECRETTOKEN"), std::string::npos);
  EXPECT_EQ(lines->Text().find("ftp"), std::string::npos);

  EXPECT_EQ(core::redactURL("https://hooks.slack.com/services/T/B/X"), "https://hooks.slack.com/\xE2\x80\xA6");
  // With no path after the host there is nothing to shorten, and the plain word is given instead
  // of the host.
  EXPECT_EQ(core::redactURL("https://example.com"), "webhook");
  EXPECT_EQ(core::redactURL("not a url"), "webhook");
}
