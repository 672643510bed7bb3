// The disk the WinPE agent wipes when the build leaves the choice to it, on machines with USB
// disks: which disks it inspects, which one it partitions, and the refusal when only USB disks
// or disks too small for Windows are left.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

TEST(WinPEDiskChoice, USBDisksArePassedOver) {
  const std::string usb = DetailDisk("SanDisk Extreme USB Device", "USB");
  const std::string ata = DetailDisk("WDC WD1002FAEX-00Z3A0 ATA Device", "ATA");
  const std::string nvme = DetailDisk("Samsung SSD 970 EVO Plus", "NVMe");
  struct Case {
    const char* name;
    std::int64_t buildDisk;      // the build's disk index (-1: the agent chooses)
    std::vector<int> inspected;  // disks whose details were read, in order
    int chosen;                  // the disk wiped; -1: refused
    std::vector<PEDisk> disks;
  } cases[] = {
      {"a large USB disk first", -1, {0, 1}, 1,
       {{"  Disk 0    Online          128 GB      0 B", usb},
        {"  Disk 1    Online          256 GB      0 B        *", nvme}}},
      {"a USB stick too small to look at", -1, {1}, 1,
       {{"  Disk 0    Online           14 GB      0 B", usb},
        {"  Disk 1    Online          476 GB      0 B        *", ata}}},
      {"an empty card reader, a USB disk and a disk shown in TB", -1, {1, 2}, 2,
       {{"  Disk 0    No Media           0 B      0 B", std::nullopt},
        {"  Disk 1    Online          931 GB  1024 KB", usb},
        {"  Disk 2    Online            2 TB      0 B        *", ata}}},
      {"details that cannot be read count as internal", -1, {0}, 0,
       {{"  Disk 0    Online          238 GB      0 B        *", std::nullopt}}},
      {"only a USB disk", -1, {0}, -1, {{"  Disk 0    Online         1863 GB      0 B", usb}}},
      {"a USB disk and an internal disk too small", -1, {0}, -1,
       {{"  Disk 0    Online           64 GB      0 B", usb}, {"  Disk 1    Online           28 GB      0 B", ata}}},
      // A disk named by the build is used as it stands.
      {"the build names the USB disk", 0, {}, 0,
       {{"  Disk 0    Online          128 GB      0 B", usb},
        {"  Disk 1    Online          256 GB      0 B        *", nvme}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ImagingLab lab;
    (void)lab.app->Builds->Update(lab.build.ID, [&](model::Build& b) -> Status {
      b.DiskIndex = k.buildDisk;
      return {};
    });
    TempDir dir;
    FakeSystem pe(dir / "pe");
    BootWindowsPE(pe, lab.agentConfig(), k.disks);
    std::string stopped;
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (Contains(page, "Waiting for a client and build")) lab.assign();
      if (!Contains(page, "OLVENK stopped")) return std::nullopt;
      stopped = page;
      return "R";
    });
    auto http = agentlib::NewCurlTransport();
    agentlib::WinPEAgent agent(pe, *http);
    agent.Run();

    std::vector<int> inspected;
    std::vector<std::string> wipes;
    for (const auto& s : pe.DiskpartScripts()) {
      if (Contains(s, "detail disk")) inspected.push_back(std::stoi(s.substr(12)));
      if (Contains(s, "clean")) wipes.push_back(s.substr(0, s.find("\nconvert")));
    }
    EXPECT_EQ(inspected, k.inspected);
    EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe reboot"});
    auto d = lab.deployment();
    std::map<std::string, std::string> steps;
    for (const auto& s : d.Steps) steps[s.Key] = s.Status;
    if (k.chosen >= 0) {
      EXPECT_EQ(wipes, std::vector<std::string>{"select disk " + std::to_string(k.chosen) + "\nclean"});
      EXPECT_EQ(steps["disk"], "done");
      EXPECT_EQ(d.Status, "running");
      auto log = core::DeploymentLog(*lab.app, d.ID);
      ASSERT_TRUE(log);
      EXPECT_TRUE(Contains(*log, "Partitioning disk " + std::to_string(k.chosen) + " (UEFI/GPT)")) << *log;
    } else {
      EXPECT_EQ(wipes, std::vector<std::string>{});
      EXPECT_TRUE(Contains(stopped, "  deployment failed: no internal disk large enough for Windows was found\n"))
          << stopped;
      EXPECT_EQ(steps["disk"], "failed");
      EXPECT_EQ(d.Status, "failed");
      EXPECT_EQ(d.Message, "no internal disk large enough for Windows was found");
    }
  }
}
