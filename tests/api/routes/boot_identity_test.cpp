// A machine's identity from the start script's menu request, through the HTTP routes: exact
// SMBIOS texts whatever their bytes, pre-stages made from them, and the agent's report kept.
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"
#include "base/strings.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

const std::uint8_t kExe[] = {'M', 'Z'};

struct Lab : ServerFixture {
  std::string client, build;

  Lab() {
    core::OpenOptions o;
    o.agentFiles = {{"olvenk-agent.exe", kExe}, {"olvenk-firstboot.exe", kExe}};
    start(o);
    WriteText(boot.ContentDir + "/boot/wimboot", std::string(20000, 'w'));
    model::Image image;
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    image.Dir = "imgdir";
    EXPECT_TRUE(app->Images->Put(image));
    model::Client c;
    c.Name = "Acme";
    EXPECT_TRUE(app->Clients->Put(c));
    client = c.ID;
    model::Build b;
    b.Name = "Front desk";
    b.ImageID = image.ID;
    EXPECT_TRUE(app->Builds->Put(b));
    build = b.ID;
  }
  void prestage(const std::string& serial) {
    json::object body{{"serial", serial}, {"clientId", client}, {"buildId", build}};
    auto r = PostJSON(base + "/api/prestages", json::serialize(body));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The menu request the start script makes, iPXE filling in the raw SMBIOS bytes as hex.
  std::string menu(const std::string& mac, const std::string& serial, const std::string& product = "Latitude 5440") {
    return Get(base + "/boot/ipxe/menu?mac=" + mac + "&serial=" + HexEncode(serial) +
               "&uuid=4c4c4544-0042&manufacturer=" + HexEncode("Dell Inc.") + "&product=" + HexEncode(product) +
               "&platform=efi&arch=x86_64&smbios=hexraw")
        .body;
  }
  model::Device device(const std::string& mac) {
    auto d = app->Devices->First([&](const model::Device& x) { return x.MAC == mac; });
    EXPECT_TRUE(d) << mac;
    return d.value_or(model::Device{});
  }
};

constexpr std::string_view kAssigned = "item deploy    Deploy Acme Front desk\n";

}  // namespace

TEST(BootIdentity, PrestagesMadeFromAnySerialShowInTheMenu) {
  Lab lab;
  const struct {
    std::string raw, recorded;  // the SMBIOS bytes, and the serial the server records and shows
  } cases[] = {
      {"E2E SN/0001&x", "E2E SN/0001&x"},
      {"CN=42/7&b=c", "CN=42/7&b=c"},
      {"100% sure", "100% sure"},
      {"two  spaces inside", "two  spaces inside"},
      {"S\xC3\xA9rie \xE2\x84\x96 7", "S\xC3\xA9rie \xE2\x84\x96 7"},
      {"\xE9t\xE9-1", "\xC3\xA9t\xC3\xA9-1"},  // Latin-1 bytes, shown and pre-staged as UTF-8
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string mac = fmt::format("52:54:00:00:01:{:02x}", ++n);
    lab.prestage(c.recorded);
    std::string m = lab.menu(mac, c.raw);
    EXPECT_NE(m.find(kAssigned), std::string::npos) << c.recorded << "\n" << m;
    EXPECT_NE(m.find("choose --timeout 5000 --default deploy"), std::string::npos) << c.recorded;
    EXPECT_EQ(lab.device(mac).Serial, c.recorded);
  }
  // The stored records hold the same texts.
  ASSERT_TRUE(lab.app->DB->Flush());
  std::set<std::string> want, stored;
  for (const auto& c : cases) want.insert(c.recorded);
  const json::value file = json::parse(ReadText(lab.data("db/devices.json")));
  for (const auto& d : file.as_array()) {
    stored.insert(std::string(d.at("serial").as_string()));
  }
  EXPECT_EQ(stored, want);
}

TEST(BootIdentity, TheMenuNeverOverwritesWhatTheAgentReported) {
  Lab lab;
  const std::string mac = "52:54:00:00:02:01";
  std::string winpe = Get(lab.base + "/boot/ipxe/winpe?mac=" + mac).body;
  std::string session = Between(winpe, "olvenk.json?s=", " ");
  json::object hw{{"mac", mac},
                  {"serial", "E2E SN/0001&x"},
                  {"uuid", "4c4c4544-0042"},
                  {"manufacturer", "Dell Inc."},
                  {"model", "Latitude 5440"}};
  auto hello =
      PostJSON(lab.base + "/api/agent/hello", json::serialize(json::object{{"bootToken", session}, {"hardware", hw}}));
  ASSERT_EQ(hello.status, 200) << hello.body;

  // A start script that cut the serial at "&" (unmarked, so taken as plain text), and one whose
  // firmware reads other texts: the device keeps the agent's values.
  Get(lab.base + "/boot/ipxe/menu?mac=" + mac + "&serial=E2E%20SN/0001&x&manufacturer=Dell&product=Latitude");
  lab.menu(mac, "E2E SN/0001", "Latitude");
  model::Device d = lab.device(mac);
  EXPECT_EQ(d.Serial, "E2E SN/0001&x");
  EXPECT_EQ(d.Manufacturer, "Dell Inc.");
  EXPECT_EQ(d.Model, "Latitude 5440");
  EXPECT_EQ(lab.app->Devices->Count(), 1u);

  // So a pre-stage made from the real serial shows in the menu of the waiting machine.
  lab.prestage("E2E SN/0001&x");
  EXPECT_NE(lab.menu(mac, "E2E SN/0001&x").find(kAssigned), std::string::npos);
}
