// The first-boot agent when the server is away, against the real server behind a switch that
// cuts every request: it waits hours rather than giving up, fetches a plan the server keeps
// refusing to build until it can, survives an outage in the middle of a download, completes, and
// reports what happened while it waited. A server that no longer knows the token makes it clean
// up; a missing deploy.json is the one fault it stops on with an error.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/firstboot_agent.h"
#include "agentlib/records.h"
#include "imaging_lab.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;
namespace fs = std::filesystem;

namespace {

// Hands requests on while up; while down each one fails as a refused connection does. fail(url)
// may answer a request itself instead (a server error), or take the server down.
class Switch final : public winsys::HttpTransport {
 public:
  explicit Switch(winsys::HttpTransport& next) : next_(next) {}
  Result<winsys::HttpReply> Do(const winsys::HttpRequest& request,
                               const std::function<Status(const winsys::HttpReply&)>& onReply,
                               const std::function<Status(std::string_view)>& onData) override {
    // An agent that never gets anywhere would loop for ever: past this many requests the
    // server stays up and healthy, and the test fails.
    if (++requests_ == 5000) {
      ADD_FAILURE() << "the agent kept asking";
      onRequest = nullptr;
      serverError = nullptr;
      down = false;
    }
    if (onRequest) onRequest(request.url);
    if (request.url.ends_with("/api/agent/progress")) reports.push_back(boost::json::parse(request.body).as_object());
    if (down) {
      ++refused;
      return Fail("Couldn't connect to server");
    }
    if (serverError && serverError(request.url)) {
      winsys::HttpReply r{503, "503 Service Unavailable", ""};
      if (auto st = onReply(r); !st) return std::unexpected(st.error());
      (void)onData(R"({"error":"the server is starting"})");
      return r;
    }
    return next_.Do(request, onReply, onData);
  }
  bool down = false;
  int refused = 0;
  std::function<void(const std::string& url)> onRequest;
  std::function<bool(const std::string& url)> serverError;
  std::vector<boost::json::object> reports;

 private:
  winsys::HttpTransport& next_;
  int requests_ = 0;
};

struct Machine {
  ImagingLab lab;
  model::Deployment d;
  TempDir dir;
  FakeSystem win{dir / "win"};
  std::unique_ptr<winsys::HttpTransport> curl = agentlib::NewCurlTransport();
  Switch http{*curl};
  std::string base;

  // The machine has finished Windows PE with two applications in its build.
  Machine() {
    for (const char* name : {"Viewer", "Editor"}) {
      auto blob = lab.store(std::string("installer of ") + name);
      model::App a;
      a.Name = name;
      a.InstallerType = "exe";
      a.SilentArgs = "/S";
      a.Versions.resize(1);
      a.Versions[0] = {"v1", "1.0", blob.sha256, std::string(name) + ".exe", blob.size};
      a.ProductionID = "v1";
      EXPECT_TRUE(lab.app->Apps->Put(a));
      lab.build.Apps.push_back(a.ID);
    }
    EXPECT_TRUE(lab.app->Builds->Put(lab.build));
    const std::string token = lab.finishedWindowsPE(d, "ACME-9");
    base = agentlib::FirstbootAgent(win, http).Base();
    WriteText(win.Local(base + "\\deploy.json"), agentlib::EncodeDeployConfig({lab.base, token}));
    win.Handle("cmd.exe", [](FakeSystem&, const FakeSystem::Command&) { return winsys::RunResult{}; });
  }
  std::string log() { return ReadText(win.Local(base + "\\firstboot.log")); }
  model::Deployment stored() { return *lab.app->Deployments->Get(d.ID); }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(FirstbootOutage, WaitsForTheServerAsLongAsItTakesAndCompletes) {
  Machine m;
  // Down for the first 40 attempts (hours with the pauses growing to 5 minutes), then the plan
  // cannot be built for a while, then the server goes away again during the second download.
  int planAsks = 0, downloads = 0, phase = 0, outageAt = 0;
  m.http.down = true;
  m.http.onRequest = [&](const std::string& url) {
    if (phase == 0 && m.http.refused >= 40) {
      m.http.down = false;
      phase = 1;
    }
    if (phase == 1 && url.find("/api/agent/blob/") != std::string::npos && ++downloads == 2) {
      m.http.down = true;
      outageAt = m.http.refused;
      phase = 2;
    }
    if (phase == 2 && m.http.refused >= outageAt + 20) {
      m.http.down = false;
      phase = 3;
    }
  };
  m.http.serverError = [&](const std::string& url) {
    return url.ends_with("/api/agent/firstboot") && ++planAsks <= 25;
  };

  auto st = agentlib::FirstbootAgent(m.win, m.http).RunService();
  ASSERT_TRUE(st) << st.error().Message();

  auto d = m.stored();
  EXPECT_EQ(model::Text(d.Status), "done") << d.Message;
  ASSERT_EQ(d.Apps.size(), 2u);
  for (const auto& a : d.Apps) EXPECT_EQ(a.Status, "installed") << a.Name << ": " << a.Message;
  EXPECT_EQ(m.win.CommandsOf("cmd.exe").size(), 2u);
  EXPECT_GT(m.win.Slept(), std::chrono::hours(2));
  EXPECT_FALSE(fs::exists(m.win.Local(m.base + "\\deploy.json")));

  const std::string log = m.log();
  // Each reason once in the log, however long it lasted.
  EXPECT_EQ(count(log, "server unreachable: Couldn't connect to server; trying again until it answers"), 2u) << log;
  EXPECT_EQ(count(log, "OLVENK answered again after "), 2u) << log;
  EXPECT_GE(count(log, "could not get the plan: the server is starting; trying again in "), 2u) << log;
  // The server hears why it waited, with the first report it takes.
  bool told = false;
  for (const auto& r : m.http.reports) {
    if (!r.contains("log")) continue;
    for (const auto& line : r.at("log").as_array()) {
      told |= std::string(line.as_string()).starts_with("OLVENK answered again after ");
    }
  }
  EXPECT_TRUE(told);
}

TEST(FirstbootOutage, StopsOnlyWhenRetryingCannotHelp) {
  {
    // The deployment was deleted while the machine was away: once the server answers, the token
    // opens nothing and the agent removes itself.
    Machine m;
    m.http.down = true;
    m.http.onRequest = [&](const std::string&) {
      if (m.http.refused == 30 && m.http.down) {
        ASSERT_TRUE(m.lab.app->Deployments->Delete(m.d.ID));
        m.http.down = false;
      }
    };
    auto st = agentlib::FirstbootAgent(m.win, m.http).RunService();
    EXPECT_TRUE(st);
    EXPECT_FALSE(fs::exists(m.win.Local(m.base + "\\deploy.json")));
    EXPECT_EQ(m.win.CommandsOf("sc.exe").back(), "sc.exe delete OLVENKFirstBoot");
    EXPECT_EQ(m.win.CommandsOf("cmd.exe"), std::vector<std::string>{});
  }
  {
    // Without deploy.json nothing can be done: the service ends with an error, so that the
    // service manager's failure actions apply.
    Machine m;
    fs::remove(m.win.Local(m.base + "\\deploy.json"));
    auto st = agentlib::FirstbootAgent(m.win, m.http).RunService();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("no deploy.json: ")) << st.error().Message();
    EXPECT_EQ(m.http.refused, 0);
  }
}
