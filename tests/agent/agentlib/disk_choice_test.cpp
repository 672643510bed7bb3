// The choice of the disk to erase where the dashboard confirmed a disk by name, when the machine
// asks before wiping, and the drive letters of the new partitions.
#include <gtest/gtest.h>

#include "agentlib/disk_choice.h"

using namespace olvenk;
using namespace olvenk::agentlib;

namespace {

model::Disk disk(std::int64_t index, const std::string& serial, std::int64_t sizeBytes, const std::string& contents,
                 bool usable = true) {
  model::Disk d;
  d.Index = index;
  d.Serial = serial;
  d.SizeBytes = sizeBytes;
  d.Contents = contents;
  d.Partitions = contents == "empty" ? 0 : 3;
  d.Usable = usable;
  d.Reason = usable ? "" : "it is a USB disk";
  d.Bus = "NVMe";
  return d;
}

}  // namespace

TEST(DiskChoice, DashboardConfirmationHoldsOnlyForTheDiskItNames) {
  const std::vector<model::Disk> disks = {disk(0, "WD-123", 2000398934016, "data"),
                                          disk(1, "S4EW", 500107862016, "windows"), disk(2, "", 256060514304, "empty"),
                                          disk(3, "USB1", 64e9, "empty", false)};
  struct Case {
    const char* name;
    std::optional<model::ConfirmedDisk> confirmed;
    bool confirmDisk;  // the plan still asks for a confirmation
    std::int64_t chosen;
    bool confirmedChoice, ask;
  } cases[] = {
      {"no confirmation: the disk holding Windows, asked", std::nullopt, true, 1, false, true},
      {"confirmed by serial", model::ConfirmedDisk{0, "WD-123", 0}, false, 0, true, false},
      {"confirmed by exact size for a disk without serial", model::ConfirmedDisk{2, "", 256060514304}, false, 2, true,
       false},
      // The disks were swapped or renumbered since: the confirmation wipes nothing by itself.
      {"the number now holds another disk", model::ConfirmedDisk{0, "S4EW", 0}, false, 1, false, true},
      {"the size no longer matches", model::ConfirmedDisk{2, "", 256060514305}, false, 1, false, true},
      {"a confirmation for an unusable disk", model::ConfirmedDisk{3, "USB1", 0}, false, 1, false, true},
      // Pre-staged or confirmed at this machine: no question.
      {"no confirmation asked for", std::nullopt, false, 1, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    model::WinPEPlan plan;
    plan.ConfirmDisk = k.confirmDisk;
    plan.ConfirmedDisk = k.confirmed;
    auto c = ChooseDisk(disks, -1, k.confirmed);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->index, k.chosen);
    EXPECT_EQ(c->confirmed, k.confirmedChoice);
    EXPECT_EQ(c->usable, 3u);
    EXPECT_EQ(AskBeforeWiping(plan, *c, disks[static_cast<std::size_t>(c->index)]), k.ask);
  }
}

TEST(DiskChoice, OneEmptyDiskIsErasedWithoutAQuestion) {
  model::WinPEPlan plan;
  plan.ConfirmDisk = true;
  std::vector<model::Disk> one = {disk(0, "S4EW", 500107862016, "empty")};
  auto c = ChooseDisk(one, -1, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_FALSE(AskBeforeWiping(plan, *c, one[0]));
  one[0].Contents = "data";
  one[0].Partitions = 1;
  EXPECT_TRUE(AskBeforeWiping(plan, *c, one[0]));
  auto missing = ChooseDisk(one, 4, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "the build names disk 4, but this machine has no such disk");
}

TEST(DiskChoice, FreeDriveLetters) {
  struct Case {
    std::string used;
    std::string want;  // system, Windows, recovery
  } cases[] = {
      {"CDX", "SWR"},
      {"CDSWX", "ZYR"},  // a USB stick on S: and a card reader on W:
      {"RSTUVWXYZ", "QPO"},
  };
  for (const auto& k : cases) {
    auto l = ChooseLetters(k.used);
    ASSERT_TRUE(l) << k.used;
    EXPECT_EQ(std::string({l->system, l->windows, l->recovery}), k.want) << k.used;
  }
  EXPECT_FALSE(ChooseLetters("CDEFGHIJKLMNOPQRSTUVWXYZ"));
}
