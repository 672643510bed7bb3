// The WinPE agent's pages while its machine waits, against the real server: a queued plan, a plan
// that cannot be built, a cancelled or failed deployment, and a deployment that disappears; what
// each page says, that it keeps asking the server, and what the technician's keys do there.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

namespace {

// The end of a page: its title and its message, each message line indented.
std::string pageTail(const std::string& title, const std::string& message) {
  std::string s = "  " + title + "\n\n";
  for (const auto& line : Split(message, "\n")) s += "  " + line + "\n";
  return s;
}

bool wiped(const FakeSystem& pe) {
  for (const auto& s : pe.DiskpartScripts()) {
    if (Contains(s, "clean")) return true;
  }
  return false;
}

// A deployment's status and message changed as the server's own jobs change them.
void setStatus(ImagingLab& lab, const std::string& id, const std::string& status, const std::string& message = "") {
  auto d = lab.app->Deployments->Update(id, [&](model::Deployment& x) -> Status {
    x.Status = model::FromText<model::DeploymentStatus>(status).value();
    if (!message.empty()) x.Message = message;
    return {};
  });
  ASSERT_TRUE(d) << d.error().Message();
}

void setImageStatus(ImagingLab& lab, const std::string& status) {
  auto i = lab.app->Images->Update(lab.image.ID, [&](model::Image& x) -> Status {
    x.Status = model::FromText<model::ImageStatus>(status).value();
    return {};
  });
  ASSERT_TRUE(i) << i.error().Message();
}

// One machine may image at a time, and another one is imaging.
void slotTaken(ImagingLab& lab) {
  lab.app->UpdateSettings([](model::Settings& s) { s.MaxConcurrent = 1; });
  model::Deployment other;
  other.Status = model::DeploymentStatus::kRunning;
  other.ComputerName = "OTHER-1";
  EXPECT_TRUE(lab.app->Deployments->Put(other));
}

void slotFreed(ImagingLab& lab) {
  auto other = lab.app->Deployments->First([](const model::Deployment& d) { return d.ComputerName == "OTHER-1"; });
  ASSERT_TRUE(other);
  setStatus(lab, other->ID, "done");
}

}  // namespace

TEST(WinPEPages, WhileTheMachineWaits) {
  using Action = std::function<void(ImagingLab&)>;
  struct Case {
    const char* name;
    Action enter;  // puts the server in the state the page shows, once the machine is assigned
    std::string title, message;
    Action resolve;      // a change on the dashboard that lets the machine go on, or none
    std::string key;     // else the key typed on the page
    std::string finish;  // what wpeutil.exe was asked for at the end
    std::string status;  // the deployment's on the server at the end ("" when it is gone); "running" once deployed
  } cases[] = {
      {"queued until a slot is free", slotTaken, "Queued", "Waiting for a free slot (1 machines are imaging)",
       slotFreed, "", "reboot", "running"},
      {"plan cannot be built until the image is ready", [](ImagingLab& lab) { setImageStatus(lab, "importing"); },
       "OLVENK needs attention",
       "the build's Windows image is not ready\nFix it on the dashboard; this screen checks again automatically.",
       [](ImagingLab& lab) { setImageStatus(lab, "ready"); }, "", "reboot", "running"},
      {"cancelled on the dashboard, shut down at the machine",
       [](ImagingLab& lab) { ASSERT_TRUE(core::CancelDeployment(*lab.app, lab.deployment().ID)); }, "Cancelled",
       "This deployment was cancelled on the dashboard.\nType R to restart or S to shut down.", nullptr, "s",
       "shutdown", "cancelled"},
      {"failed by the server, restarted at the machine",
       [](ImagingLab& lab) { setStatus(lab, lab.deployment().ID, "failed", "No report from the machine for 6 hours"); },
       "Status: failed", "No report from the machine for 6 hours", nullptr, "r", "reboot", "failed"},
      // The token then opens nothing: the agent stops on its error page at once.
      {"deleted on the dashboard",
       [](ImagingLab& lab) { ASSERT_TRUE(lab.app->Deployments->Delete(lab.deployment().ID)); }, "OLVENK stopped",
       "lost contact with OLVENK: unknown or expired token\n\nType R and press Enter to restart this computer, or S to "
       "shut it down.",
       nullptr, "R", "reboot", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ImagingLab lab;
    TempDir dir;
    FakeSystem pe(dir / "pe");
    BootWindowsPE(pe, lab.agentConfig(), OneInternalDisk());
    bool entered = false;
    int views = 0;
    std::string seen;
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (!entered && Contains(page, "Waiting for a client and build")) {
        entered = true;
        lab.assign();
        k.enter(lab);
        return std::nullopt;
      }
      if (!entered || !Contains(page, "  " + k.title + "\n")) return std::nullopt;
      // The choice at the machine is offered only while it waits for a client and build.
      if (++views == 1) {
        seen = page;
        return "c";
      }
      if (!k.resolve) return k.key;
      if (views == 2) k.resolve(lab);
      return std::nullopt;
    });
    auto http = agentlib::NewCurlTransport();
    agentlib::WinPEAgent agent(pe, *http);
    agent.Run();

    EXPECT_TRUE(seen.ends_with(pageTail(k.title, k.message))) << seen;
    // The page was shown again after the ignored "c": the agent kept reading the plan.
    EXPECT_GE(views, 2);
    EXPECT_FALSE(Contains(pe.Transcript(), "Choose the client"));
    EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe " + k.finish});
    const bool deployed = k.status == "running";
    EXPECT_EQ(wiped(pe), deployed);
    EXPECT_EQ(Contains(pe.Transcript(), "ACME-1 is applied."), deployed);
    auto d = lab.app->Deployments->First([](const model::Deployment& x) { return x.Hardware.MAC == kLabMAC; });
    EXPECT_EQ(d ? model::Text(d->Status) : "", k.status);
  }
}
