// The disk the WinPE agent erases, read from Windows' own disk records in a strict Windows PE
// (every tool and device query the agent makes must be foreseen), against the real server: disks
// behind a storage controller that only a driver pack's driver shows, data disks beside the system
// disk, USB sticks and card readers, a Windows locked by BitLocker, a build that names an unusable
// disk, and Windows PE in German and French, whose tool output the agent never reads.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"
#include "platform/process.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

namespace {

using winsys::kBusNvme;
using winsys::kBusRaid;
using winsys::kBusSata;
using winsys::kBusSd;
using winsys::kBusUsb;

const std::string kVmdInf =
    "[Version]\r\nSignature=\"$WINDOWS "
    "NT$\"\r\nClass=SCSIAdapter\r\nClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n";
const std::string kNetInf = "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=Net\r\n";

// A driver pack zip (made by Python's zipfile) with Intel's VMD storage driver and a network driver.
std::string vmdPack() {
  TempDir dir;
  WriteText(dir / "iaStorVD.inf", kVmdInf);
  WriteText(dir / "net.inf", kNetInf);
  platform::ProcessOptions o;
  o.dir = dir.path();
  auto r = platform::RunProcess({"python3", "-c",
                                 "import zipfile\nwith zipfile.ZipFile('pack.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.write('iaStorVD.inf', 'Storage/VMD/iaStorVD.inf')\n"
                                 "    z.write('net.inf', 'Network/net.inf')\n"},
                                o);
  EXPECT_TRUE(r && r->exitCode == 0);
  return ReadText(dir / "pack.zip");
}

const winsys::PhysicalDisk kNvme = PEDisk(0, kBusNvme, 476, "Samsung SSD 970 EVO Plus 500GB", "S4EWNX0N123456");
const winsys::PhysicalDisk kVmdNvme = PEDisk(0, kBusRaid, 953, "NVMe Samsung SSD 980", "S69ENF0R654321");
const winsys::PhysicalDisk kSataData =
    PEDisk(0, kBusSata, 1863, "WDC WD20EZRZ-00Z5HB0", "WD-WCC4M1234567",
           {{1, (1863ll << 30) - (16ll << 20), "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"}});
const winsys::PhysicalDisk kUsbStick = PEDisk(0, kBusUsb, 14, "SanDisk Ultra", "4C530001230101", {}, true);
const winsys::PhysicalDisk kSdCard = PEDisk(1, kBusSd, 59, "SD Card Reader", "", {}, true);

winsys::PhysicalDisk numbered(winsys::PhysicalDisk d, std::int64_t index) {
  d.index = index;
  return d;
}

}  // namespace

TEST(WinPEDiskChoice, FromWindowsOwnDiskRecords) {
  const std::string pack = vmdPack();
  struct Case {
    const char* name;
    std::vector<winsys::PhysicalDisk> disks;
    std::int64_t buildDisk = -1;  // the build's disk (-1: the agent chooses)
    bool driverPack = false;      // the plan names the VMD driver pack; its driver shows kVmdNvme
    PELanguage language = PELanguage::English;
    std::string question;              // the title of the wipe question, "" when none is asked
    std::vector<std::string> answers;  // typed at the question, in order
    std::int64_t wiped;                // the disk partitioned; -1: refused with `refusal`
    std::string refusal;
    std::string diskMessage;  // the disk step's message on the server
  } cases[] = {
      {"an NVMe disk behind VMD without the driver",
       {},
       -1,
       false,
       PELanguage::English,
       "",
       {},
       -1,
       "no internal disk large enough for Windows was found",
       ""},
      {"an NVMe disk behind VMD once its driver is loaded",
       {},
       -1,
       true,
       PELanguage::English,
       "",
       {},
       0,
       "",
       "Disk ready. Storage driver iaStorVD.inf made disk 0: NVMe Samsung SSD 980, 953 GB, RAID, empty visible"},
      {"a SATA data disk as disk 0 and an empty NVMe disk as disk 1",
       {kSataData, numbered(kNvme, 1)},
       -1,
       false,
       PELanguage::English,
       "More than one disk can take Windows",
       {"WIPE"},
       1,
       "",
       "Disk ready"},
      {"the technician picks the data disk instead",
       {kSataData, numbered(kNvme, 1)},
       -1,
       false,
       PELanguage::English,
       "More than one disk can take Windows",
       {"0", "WIPE"},
       0,
       "",
       "Disk ready"},
      {"a USB stick and an SD card reader beside the NVMe disk",
       {kUsbStick, kSdCard, numbered(kNvme, 2)},
       -1,
       false,
       PELanguage::English,
       "",
       {},
       2,
       "",
       "Disk ready"},
      {"a Windows locked by BitLocker (partitions, no readable Windows)",
       {PEDisk(0, kBusNvme, 476, "Samsung SSD 970 EVO Plus 500GB", "S4EWNX0N123456", WindowsPartitions(476))},
       -1,
       false,
       PELanguage::English,
       "This disk is not empty",
       {"WIPE"},
       0,
       "",
       "Disk ready"},
      {"the build names a USB disk",
       {kUsbStick, numbered(kNvme, 1)},
       0,
       false,
       PELanguage::English,
       "",
       {},
       -1,
       "the build names disk 0, but it is a USB disk",
       ""},
      {"only a USB disk",
       {PEDisk(0, kBusUsb, 1863, "WD Elements 25A2", "575831314133", {}, false)},
       -1,
       false,
       PELanguage::English,
       "",
       {},
       -1,
       "no internal disk large enough for Windows was found",
       ""},
      {"an internal disk too small",
       {kUsbStick, PEDisk(1, kBusSata, 28, "SanDisk SDSSDHP032G", "1234")},
       -1,
       false,
       PELanguage::English,
       "",
       {},
       -1,
       "no internal disk large enough for Windows was found",
       ""},
      {"a German Windows PE", {kNvme}, -1, false, PELanguage::German, "", {}, 0, "", "Disk ready"},
      {"a French Windows PE", {kNvme}, -1, false, PELanguage::French, "", {}, 0, "", "Disk ready"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ImagingLab lab;
    (void)lab.app->Builds->Update(lab.build.ID, [&](model::Build& b) -> Status {
      b.DiskIndex = k.buildDisk;
      return {};
    });
    if (k.driverPack) {
      auto blob = lab.store(pack);
      model::DriverPack dp;
      dp.Manufacturer = "Microsoft Corporation";
      dp.Model = "Surface Laptop 3";
      dp.MatchKeys = {"SURFACE_LAPTOP_3_1873"};
      dp.ExtractCmd = "zip";
      dp.ProductionID = "v1";
      dp.Versions.resize(1);
      dp.Versions[0] = {"v1", "A01", blob.sha256, "surface-vmd.zip", blob.size};
      EXPECT_TRUE(lab.app->Drivers->Put(dp));
    }
    TempDir dir;
    FakeSystem pe(dir / "pe");
    BootWindowsPE(pe, lab.agentConfig(), k.disks, {}, k.language);
    std::vector<std::string> drvloaded;
    pe.Handle("drvload.exe", [&](FakeSystem& f, const FakeSystem::Command& c) {
      drvloaded.push_back(c.args.at(0));
      EXPECT_EQ(ReadText(f.Local(c.args.at(0))), kVmdInf);
      f.disks->push_back(kVmdNvme);
      return winsys::RunResult{0, "DrvLoad: Successfully loaded " + c.args.at(0) + ".\n", false};
    });
    std::vector<std::string> questions;
    std::size_t answered = 0;
    std::string stopped;
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (Contains(page, "Waiting for a client and build")) lab.assign();
      if (Contains(page, "will ERASE disk")) {
        questions.push_back(page);
        if (answered < k.answers.size()) return k.answers[answered++];
        return "R";
      }
      if (!Contains(page, "OLVENK stopped")) return std::nullopt;
      stopped = page;
      return "R";
    });
    auto curl = agentlib::NewCurlTransport();
    ReportTap http(*curl);
    agentlib::WinPEAgent agent(pe, http);
    agent.Run();

    EXPECT_EQ(pe.Unanswered(), std::vector<std::string>{});
    EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe reboot"});
    // No tool is asked for its view of the disks: diskpart runs only to partition.
    for (const auto& s : pe.DiskpartScripts()) EXPECT_TRUE(s.starts_with("select disk ")) << s;
    EXPECT_EQ(drvloaded, k.driverPack
                             ? std::vector<std::string>{"X:\\Temp\\olvenk-drivers\\storage\\Storage\\VMD\\iaStorVD.inf"}
                             : std::vector<std::string>{});
    if (k.question.empty()) {
      EXPECT_EQ(questions, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(questions.empty());
      EXPECT_TRUE(Contains(questions[0], "\n  " + k.question + "\n")) << questions[0];
    }
    auto d = lab.deployment();
    std::map<std::string, std::string> steps;
    for (const auto& s : d.Steps) steps[s.Key] = s.Status;
    if (k.wiped >= 0) {
      EXPECT_EQ(WipedDisks(pe), std::vector<std::int64_t>{k.wiped});
      EXPECT_EQ(steps["disk"], "done");
      EXPECT_EQ(model::Text(d.Status), "running");
      EXPECT_EQ(http.Report("disk", "done").at("message").as_string(), k.diskMessage);
      // The image was applied, its progress read from DISM's output in any language.
      EXPECT_EQ(http.Report("image", "done").at("message"), "Windows applied");
      bool applied = false;
      for (const auto& r : http.reports) applied |= r.at("message") == "Applying Windows: 100%";
      EXPECT_TRUE(applied);
    } else {
      EXPECT_EQ(WipedDisks(pe), std::vector<std::int64_t>{});
      EXPECT_TRUE(Contains(stopped, "  deployment failed: " + k.refusal + "\n")) << stopped;
      EXPECT_EQ(steps["disk"], "failed");
      EXPECT_EQ(model::Text(d.Status), "failed");
      EXPECT_EQ(d.Message, k.refusal);
    }
    // The hardware report lists what the agent saw at check-in.
    ASSERT_EQ(d.Hardware.Disks.size(), k.disks.size());
    for (std::size_t i = 0; i < k.disks.size(); ++i) {
      EXPECT_EQ(d.Hardware.Disks[i].Index, k.disks[i].index);
      EXPECT_EQ(d.Hardware.Disks[i].SizeBytes, k.disks[i].sizeBytes);
      EXPECT_EQ(d.Hardware.Disks[i].Serial, k.disks[i].serial);
    }
  }
}
