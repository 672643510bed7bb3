// A machine from its first script to a finished deployment, through the HTTP routes only.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"
#include "core/deployments/deployments.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

const std::uint8_t kAgent[] = {'M', 'Z', 'a', 'g', 'e', 'n', 't'};
const std::uint8_t kFirstboot[] = {'M', 'Z', 'f', 'b'};

struct Lab : ServerFixture {
  model::Client client;
  model::Build build;
  model::Image image;
  model::App app1, outside;

  Lab() {
    core::OpenOptions o;
    o.agentFiles = {{"olvenk-agent.exe", kAgent}, {"olvenk-firstboot.exe", kFirstboot}};
    start(o);
    std::string imgDir = boot.ContentDir + "/images/imgdir";
    WriteText(imgDir + "/bootmgr", "bootmgr");
    WriteText(imgDir + "/boot/bcd", "bcd");
    WriteText(imgDir + "/boot/boot.sdi", "sdi");
    WriteText(imgDir + "/sources/boot.wim", "bootwim");
    WriteText(imgDir + "/sources/install.wim", std::string(1000, 'I'));
    WriteText(boot.ContentDir + "/boot/wimboot", std::string(20000, 'w'));
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    image.Dir = "imgdir";
    image.InstallFile = "sources/install.wim";
    image.InstallSize = 1000;
    image.Editions = {{1, "Windows 11 Pro", "Professional", "amd64", "10.0.22631", 1000, ""}};
    EXPECT_TRUE(this->app->Images->Put(image));
    client.Name = "Acme";
    client.NamingPattern = "ACME-{#}";
    EXPECT_TRUE(this->app->Clients->Put(client));
    StringReader blob(std::string("installer bytes"));
    auto put = this->app->Content.Put(blob, "", 0);
    app1.Name = "Tool";
    app1.InstallerType = "msi";
    app1.Versions = {{"v1", "1.0", put->sha256, "tool.msi", 15, "upload", "", "", {}, ""}};
    app1.ProductionID = "v1";
    EXPECT_TRUE(this->app->Apps->Put(app1));
    StringReader other(std::string("other bytes"));
    auto put2 = this->app->Content.Put(other, "", 0);
    outside.Name = "Other";
    outside.Versions = {{"v1", "1.0", put2->sha256, "other.msi", 11, "upload", "", "", {}, ""}};
    outside.ProductionID = "v1";
    EXPECT_TRUE(this->app->Apps->Put(outside));
    build.Name = "Standard";
    build.ImageID = image.ID;
    build.Apps = {app1.ID};
    EXPECT_TRUE(this->app->Builds->Put(build));
  }
};

}  // namespace

TEST(AgentFlow, BootToDone) {
  Lab lab;
  const std::string& b = lab.base;
  auto start = Get(b + "/boot/ipxe/start");
  EXPECT_EQ(start.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(Get(b + "/boot/ipxe/menu?mac=zz").body.find("echo OLVENK could not read this machines network address."),
            std::string::npos);
  auto menu = Get(
      b + "/boot/ipxe/menu?mac=52-54-00-12-34-56&serial=SN42&manufacturer=QEMU&product=Standard%20PC&platform=pcbios");
  EXPECT_NE(menu.body.find("item deploy    Start OLVENK"), std::string::npos) << menu.body;
  EXPECT_EQ(lab.app->Devices->Count(), 1u);

  auto winpe = Get(b + "/boot/ipxe/winpe?mac=52-54-00-12-34-56");
  std::string token = Between(winpe.body, "olvenk.json?s=", " ");
  ASSERT_EQ(token.size(), 52u) << winpe.body;
  for (std::string path :
       std::vector<std::string>{"/boot/files/wimboot", "/boot/image/" + lab.image.ID + "/Sources/Boot.WIM",
                                "/boot/image/" + lab.image.ID + "/boot/bcd", "/boot/agent/olvenk-agent.exe"}) {
    EXPECT_EQ(Get(b + path).status, 200) << path;
  }
  EXPECT_EQ(Get(b + "/boot/image/" + lab.image.ID + "/sources/install.wim").status, 404);
  EXPECT_EQ(Get(b + "/boot/files/ipxe-arm64.efi").status, 404);
  EXPECT_EQ(Get(b + "/boot/agent/winpeshl.ini").body.size(), 89u);
  auto config = json::parse(Get(b + "/boot/agent/olvenk.json?s=" + token).body).as_object();
  EXPECT_EQ(config.at("mac").as_string(), "52:54:00:12:34:56");
  EXPECT_EQ(Get(b + "/boot/agent/olvenk.json?s=nope").status, 403);

  // Check-in, then waiting until the dashboard assigns.
  auto hello = PostJSON(
      b + "/api/agent/hello",
      R"({"bootToken":")" + token + R"(","hardware":{"serial":"SN42","manufacturer":"QEMU","model":"Standard PC"}})");
  ASSERT_EQ(hello.status, 200) << hello.body;
  auto h = json::parse(hello.body).as_object();
  std::string agentToken(h.at("token").as_string());
  std::string depID(h.at("deploymentId").as_string());
  std::vector<std::string> auth = {"Authorization: Bearer " + agentToken};
  EXPECT_EQ(Get(b + "/api/agent/session").body, "{\"error\":\"missing token\"}\n");
  auto waiting = json::parse(Get(b + "/api/agent/session", auth).body).as_object();
  EXPECT_EQ(waiting.at("status").as_string(), "waiting");
  ASSERT_TRUE(core::AssignDeployment(*lab.app, depID, lab.client.ID, lab.build.ID, "", "dashboard (127.0.0.1)"));
  auto plan = json::parse(Get(b + "/api/agent/session?t=" + agentToken).body).as_object();
  EXPECT_EQ(plan.at("status").as_string(), "ready");
  EXPECT_EQ(plan.at("computerName").as_string(), "ACME-1");
  EXPECT_NE(std::string(plan.at("unattend").as_string()).find("<ComputerName>ACME-1</ComputerName>"),
            std::string::npos);

  // The install image with a resumed range, and the blobs of the build only.
  auto part = Get(b + "/api/agent/image", {auth[0], "Range: bytes=100-199"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), 100u);
  EXPECT_EQ(Get(b + "/api/agent/blob/" + lab.app1.Versions[0].SHA256, auth).body, "installer bytes");
  EXPECT_EQ(Get(b + "/api/agent/blob/" + lab.outside.Versions[0].SHA256, auth).status, 403);

  for (auto step : {R"({"step":"disk","state":"running","status":"running","progress":5})",
                    R"({"step":"setup","state":"done","progress":60,"log":["applied image"]})"}) {
    auto p = PostJSON(b + "/api/agent/progress", step, auth);
    EXPECT_EQ(p.body, "{\"status\":\"running\"}\n");
  }
  auto fb = json::parse(Get(b + "/api/agent/firstboot", auth).body).as_object();
  EXPECT_EQ(fb.at("apps").as_array().size(), 1u);
  EXPECT_EQ(PostJSON(b + "/api/agent/app-result",
                     R"({"appId":")" + lab.app1.ID +
                         R"(","name":"Tool","version":"1.0","status":"installed","exitCode":0,"seconds":3})",
                     auth)
                .body,
            "{\"ok\":true}\n");
  auto done = PostJSON(b + "/api/agent/complete", R"({"success":true,"windowsBuild":"10.0.22631"})", auth);
  EXPECT_EQ(done.body, "{\"status\":\"done\"}\n");
  EXPECT_EQ(Get(b + "/api/agent/session", auth).body, "{\"error\":\"unknown or expired token\"}\n");
  auto late = PostJSON(b + "/api/agent/progress", R"({"status":"running"})", auth);
  EXPECT_EQ(late.status, 401);
}

TEST(AgentFlow, MembersOfTheWrongTypeAreRefused) {
  Lab lab;
  const std::string& b = lab.base;
  std::string token = Between(Get(b + "/boot/ipxe/winpe?mac=52-54-00-12-34-57").body, "olvenk.json?s=", " ");
  ASSERT_EQ(token.size(), 52u);
  // A boot token that is no text is refused as the body it is, not as an unknown token.
  auto badHello = PostJSON(b + "/api/agent/hello", R"({"bootToken":12345})");
  EXPECT_EQ(badHello.status, 400);
  EXPECT_EQ(
      badHello.body,
      "{\"error\":\"The request was not valid JSON: cannot unmarshal number into field bootToken of type string\"}\n");
  auto hello = PostJSON(b + "/api/agent/hello", R"({"bootToken":")" + token + R"("})");
  ASSERT_EQ(hello.status, 200) << hello.body;
  auto h = json::parse(hello.body).as_object();
  std::vector<std::string> auth = {"Authorization: Bearer " + std::string(h.at("token").as_string())};
  std::string depID(h.at("deploymentId").as_string());

  struct Case {
    const char* path;
    const char* body;
    const char* problem;
  };
  const Case cases[] = {
      {"/api/agent/progress", R"({"progress":"abc"})", "cannot unmarshal string into field progress of type int"},
      {"/api/agent/progress", R"({"progress":12.5})", "cannot unmarshal number into field progress of type int"},
      {"/api/agent/progress", R"({"step":7,"state":"done"})", "cannot unmarshal number into field step of type string"},
      {"/api/agent/progress", R"({"log":["ok",3]})", "cannot unmarshal number into field log[1] of type string"},
      {"/api/agent/progress", R"({"log":"applied image"})", "cannot unmarshal string into field log of type list"},
      {"/api/agent/progress", R"(["step"])", "cannot unmarshal array into a record"},
      {"/api/agent/select", R"({"clientId":["x"]})", "cannot unmarshal array into field clientId of type string"},
      {"/api/agent/complete", R"({"success":"yes"})", "cannot unmarshal string into field success of type bool"},
      {"/api/agent/complete", R"({"missingDrivers":{"a":1}})",
       "cannot unmarshal object into field missingDrivers of type list"},
  };
  for (const auto& c : cases) {
    auto r = PostJSON(b + c.path, c.body, auth);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, std::string("{\"error\":\"The request was not valid JSON: ") + c.problem + "\"}\n") << c.body;
  }
  // Nothing of the refused reports was applied.
  auto d = lab.app->Deployments->Get(depID);
  ASSERT_TRUE(d);
  EXPECT_EQ(model::Text(d->Status), "waiting");
  EXPECT_EQ(d->Progress, 0);

  // Null and absent members leave their value; whole numbers in any spelling count.
  ASSERT_TRUE(core::AssignDeployment(*lab.app, depID, lab.client.ID, lab.build.ID, "", "dashboard (127.0.0.1)"));
  for (auto body : {R"({"step":"disk","state":"running","status":"running","progress":null,"log":null})",
                    R"({"step":"disk","state":"running","progress":4e1})"}) {
    auto r = PostJSON(b + "/api/agent/progress", body, auth);
    EXPECT_EQ(r.status, 200) << body << ": " << r.body;
  }
  EXPECT_EQ(lab.app->Deployments->Get(depID)->Progress, 40);
}
