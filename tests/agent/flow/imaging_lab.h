// ImagingLab: the real server on loopback with one client, one build and a ready Windows image,
// and the pieces around a machine in Windows PE over the fake Windows layer: its disks, its
// current console page, and a technician who answers the agent's waits for a typed line.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/server_fixture.h"
#include "base/io.h"
#include "base/strings.h"
#include "core/deployments/deployments.h"
#include "secret/box.h"
#include "store/ids.h"
#include "testing/temp_dir.h"
#include "winsys/fake/fake_system.h"
#include "winsys/http.h"

namespace olvenk::testing {

// The MAC the fake machine reports (FakeSystem's network interface).
inline constexpr const char* kLabMAC = "52:54:00:12:34:56";

// A blob in the content store.
struct StoredBlob {
  std::string sha256;
  std::int64_t size = 0;
};

struct ImagingLab : ServerFixture {
  model::Client client;
  model::Build build;
  model::Image image;

  ImagingLab() {
    core::OpenOptions o;
    static const std::uint8_t kFirstbootExe[] = {'M', 'Z'};
    o.agentFiles = {{"olvenk-firstboot.exe", kFirstbootExe}};
    start(o);
    WriteText(boot.ContentDir + "/images/win11/sources/install.wim", std::string(64 << 10, 'W'));
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    image.Dir = "win11";
    image.InstallFile = "sources/install.wim";
    image.InstallSize = 64 << 10;
    image.Editions = {{1, "Windows 11 Pro", "Professional", "amd64", "10.0.22631", 1000, ""}};
    EXPECT_TRUE(app->Images->Put(image));
    client.Name = "Acme";
    client.NamingPattern = "ACME-{#}";
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Standard";
    build.ImageID = image.ID;
    build.EditionIndex = 1;
    build.DiskIndex = -1;
    build.Finish = "logon";
    EXPECT_TRUE(app->Builds->Put(build));
  }

  StoredBlob store(const std::string& bytes) {
    StringReader r(bytes);
    auto put = app->Content.Put(r, "", 0);
    EXPECT_TRUE(put) << put.error().Message();
    return {put ? put->sha256 : "", static_cast<std::int64_t>(bytes.size())};
  }

  // olvenk.json as Windows PE gets it after the machine network-booted through the menu, with
  // the server address the test reaches.
  std::string agentConfig() {
    EXPECT_EQ(Get(base + "/boot/ipxe/menu?mac=52-54-00-12-34-56&serial=SN42").status, 200);
    auto script = Get(base + "/boot/ipxe/winpe?mac=52-54-00-12-34-56").body;
    auto at = script.find("olvenk.json?s=");
    EXPECT_NE(at, std::string::npos) << script;
    at += 14;
    auto cfg = Get(base + "/boot/agent/olvenk.json?s=" + script.substr(at, script.find_first_of(" \n", at) - at));
    EXPECT_EQ(cfg.status, 200) << cfg.body;
    auto obj = boost::json::parse(cfg.body).as_object();
    obj["server"] = base;
    return boost::json::serialize(obj);
  }

  // The deployment of the lab's machine.
  model::Deployment deployment() {
    auto d = app->Deployments->First([](const model::Deployment& x) { return x.Hardware.MAC == kLabMAC; });
    EXPECT_TRUE(d) << "the machine has not checked in";
    return d ? *d : model::Deployment{};
  }

  // A machine that has finished Windows PE: its deployment is running and its agent holds the
  // token, returned.
  std::string finishedWindowsPE(model::Deployment& d, const std::string& computerName) {
    const std::string token = store::NewToken();
    d.ClientID = client.ID;
    d.BuildID = build.ID;
    d.ComputerName = computerName;
    d.Status = model::DeploymentStatus::kRunning;
    d.TokenHash = secret::HashToken(token);
    EXPECT_TRUE(app->Deployments->Put(d));
    return token;
  }

  // Assigns the machine's deployment to the client and build, as a technician on the dashboard.
  void assign() {
    auto d = core::AssignDeployment(*app, deployment().ID, client.ID, build.ID, "", "dashboard");
    ASSERT_TRUE(d) << d.error().Message();
  }
};

// A disk of the machine as Windows reports it.
inline winsys::PhysicalDisk PEDisk(std::int64_t index, int bus, std::int64_t gb, const std::string& product,
                                   const std::string& serial, std::vector<winsys::Partition> partitions = {},
                                   bool removable = false) {
  winsys::PhysicalDisk d;
  d.index = index;
  d.bus = bus;
  d.sizeBytes = gb << 30;
  d.product = product;
  d.serial = serial;
  d.removable = removable;
  d.style = partitions.empty() ? "raw" : "gpt";
  d.partitions = std::move(partitions);
  return d;
}

// The partitions of a disk that held Windows: EFI, MSR, Windows and recovery.
inline std::vector<winsys::Partition> WindowsPartitions(std::int64_t gb) {
  return {{1, 260 << 20, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
          {2, 16 << 20, "e3c9e316-0b5c-4db8-817d-f92df00215ae"},
          {3, (gb << 30) - (1300ll << 20), "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"},
          {4, 990 << 20, "de94bba4-06d1-4d40-a16a-bfd50179d6ac"}};
}

inline std::vector<winsys::PhysicalDisk> OneInternalDisk() {
  return {PEDisk(0, winsys::kBusNvme, 476, "Samsung SSD 970 EVO Plus 500GB", "S4EWNX0N123456")};
}

// What the tools print in the language of the Windows PE; the agent reads none of it.
enum class PELanguage { English, German, French };

struct PEToolTexts {
  std::string diskpart, dism, ok;
};

inline PEToolTexts ToolTexts(PELanguage l) {
  switch (l) {
    case PELanguage::German:
      return {"DiskPart hat den Datenträger erfolgreich bereinigt.\nDiskPart hat die Partition erfolgreich erstellt.\n",
              "Abbild wird angewendet\n[==========================100.0%==========================]\n"
              "Der Vorgang wurde erfolgreich beendet.\n",
              "Der Vorgang wurde erfolgreich beendet.\n"};
    case PELanguage::French:
      return {"DiskPart a réussi à nettoyer le disque.\nDiskPart a réussi à créer la partition spécifiée.\n",
              "Application de l’image\n[==========================100.0%==========================]\n"
              "L’opération a réussi.\n",
              "L’opération a réussi.\n"};
    default:
      return {"DiskPart succeeded in cleaning the disk.\nDiskPart succeeded in creating the specified partition.\n",
              "Applying image\n[==========================100.0%==========================]\n"
              "The operation completed successfully.\n",
              "The operation completed successfully.\n"};
  }
}

// Windows PE on a UEFI Surface Laptop 3 (the real SMBIOS table) with these disks, strict about
// every tool and device query. diskpart partitions, DISM applies any image (dism handles every
// other DISM call when given), bcdboot, reg and wpeutil succeed, all printing in the language.
inline void BootWindowsPE(winsys::FakeSystem& pe, const std::string& olvenkJSON,
                          std::vector<winsys::PhysicalDisk> disks, winsys::FakeSystem::Handler dism = {},
                          PELanguage language = PELanguage::English) {
  using winsys::FakeSystem;
  WriteText(pe.Local("X:\\Windows\\System32\\olvenk.json"), olvenkJSON);
  pe.smbios = ReadText(Fixture("smbios/smbios-lib_jeffgerlap_3_2_0.dat"));
  pe.disks = std::move(disks);
  const PEToolTexts texts = ToolTexts(language);
  pe.Handle("diskpart.exe", [texts](FakeSystem&, const FakeSystem::Command&) {
    return winsys::RunResult{0, texts.diskpart, false};
  });
  pe.Handle("dism.exe", [dism = std::move(dism), texts](FakeSystem& f, const FakeSystem::Command& c) {
    if (c.args.at(0) != "/Apply-Image") return dism ? dism(f, c) : winsys::RunResult{0, texts.ok, false};
    return winsys::RunResult{0, texts.dism, false};
  });
  for (const char* tool : {"bcdboot.exe", "reg.exe", "wpeutil.exe"}) {
    pe.Handle(tool, [texts](FakeSystem&, const FakeSystem::Command&) { return winsys::RunResult{0, texts.ok, false}; });
  }
}

// The disk numbers diskpart was asked to wipe, in order.
inline std::vector<std::int64_t> WipedDisks(const winsys::FakeSystem& pe) {
  std::vector<std::int64_t> out;
  for (const auto& s : pe.DiskpartScripts()) {
    if (s.starts_with("select disk ") && Contains(s, "\nclean\n")) out.push_back(std::stoll(s.substr(12)));
  }
  return out;
}

// A transport that hands every request on and keeps the progress reports the agent sent, whether
// the server took them or not.
class ReportTap final : public winsys::HttpTransport {
 public:
  explicit ReportTap(winsys::HttpTransport& next) : next_(next) {}
  Result<winsys::HttpReply> Do(const winsys::HttpRequest& request,
                               const std::function<Status(const winsys::HttpReply&)>& onReply,
                               const std::function<Status(std::string_view)>& onData) override {
    if (request.url.ends_with("/api/agent/progress")) reports.push_back(boost::json::parse(request.body).as_object());
    return next_.Do(request, onReply, onData);
  }
  // The first report of step in state, or an empty object.
  boost::json::object Report(std::string_view step, std::string_view state) const {
    for (const auto& r : reports) {
      if (r.at("step").as_string() == step && r.at("state").as_string() == state) return r;
    }
    return {};
  }
  std::vector<boost::json::object> reports;

 private:
  winsys::HttpTransport& next_;
};

// What the console shows now: everything written since the agent last drew a page.
inline std::string CurrentPage(const winsys::FakeSystem& pe) {
  std::string t = pe.Transcript();
  auto at = t.rfind("\n  OLVENK   ");
  return at == std::string::npos ? t : t.substr(at);
}

// Answers each of the agent's waits for a typed line with act(current page): a line to type, or
// none to let the wait pass. A stuck agent is ended after 200 waits (with B, then R) and fails the
// test.
inline void Attend(winsys::FakeSystem& pe, std::function<std::optional<std::string>(const std::string& page)> act) {
  pe.typist = [act = std::move(act), waits = 0](winsys::FakeSystem& f) mutable -> std::optional<std::string> {
    if (++waits <= 200) return act(CurrentPage(f));
    if (waits == 201) ADD_FAILURE() << "the agent kept waiting at:\n" << CurrentPage(f);
    return waits % 2 ? "B" : "R";
  };
}

}  // namespace olvenk::testing
