// The disk Windows goes on: every disk described for the hardware report (what it holds, whether
// Windows may go on it and why not), the choice among them, and when a person must confirm it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/agent_protocol.h"
#include "agentlib/tool_output.h"
#include "model/device.h"
#include "winsys/disks.h"

namespace olvenk::agentlib {

// "NVMe", "SATA", "USB", "RAID", ... for a Windows storage bus type.
std::string BusName(int bus);

// Each disk as the hardware report shows it. windowsOn: the disks that hold a readable Windows;
// peDisk: the disk that holds this Windows PE (its drive X:), when it is on one. A disk is usable
// unless it holds Windows PE, is a USB disk, a memory card (SD, MMC), a virtual disk (the RAM disk,
// a VHD) or removable, or is smaller than 30 GB; Reason names the first of these.
std::vector<model::Disk> DescribeDisks(const std::vector<winsys::PhysicalDisk>& disks,
                                       const std::set<std::int64_t>& windowsOn, std::optional<std::int64_t> peDisk);

struct DiskChoice {
  std::int64_t index = -1;
  bool confirmed = false;  // the dashboard's confirmation names exactly this disk
  std::size_t usable = 0;  // disks Windows may go on
};

// The disk to erase: the one a dashboard confirmation names while it still matches a usable disk;
// else the build's disk (buildIndex >= 0), only when it is usable (else "the build names disk %d,
// but %s"); else the best usable disk: the one holding Windows, then an empty one, then NVMe or
// RAID before other buses, then the lowest number. None usable: "no internal disk large enough
// for Windows was found".
Result<DiskChoice> ChooseDisk(const std::vector<model::Disk>& disks, std::int64_t buildIndex,
                              const std::optional<model::ConfirmedDisk>& confirmed);

// Whether to ask at the machine before erasing the chosen disk: never for a disk the dashboard
// confirmed by name; always when the dashboard confirmed another disk; otherwise, while the plan
// asks for a confirmation, when the disk has any partition or more than one disk is usable.
bool AskBeforeWiping(const model::WinPEPlan& plan, const DiskChoice& choice, const model::Disk& chosen);

// "disk 1: Samsung SSD 970 EVO Plus, 476 GB, NVMe, holds Windows".
std::string DescribeDisk(const model::Disk& d);

// Drive letters for the new partitions: S (system), W (Windows) and R (recovery) when free in
// this Windows PE, else free letters from Z down (never A, B or X).
Result<PartitionLetters> ChooseLetters(std::string_view used);

}  // namespace olvenk::agentlib
