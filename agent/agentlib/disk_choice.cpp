// Disk descriptions, the choice of the disk to erase, the wipe question and drive letters.
#include "agentlib/disk_choice.h"

#include <algorithm>

#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "base/strings.h"

namespace olvenk::agentlib {
namespace {

// Describes the machine's disks, picks the one to erase, decides whether a person must agree, and
// assigns drive letters. DescribeDisks marks a disk usable exactly when reasonAgainst finds
// nothing against it; ChooseDisk relies on that mark, and rank orders the disks that have it.
// AskBeforeWiping needs the confirmed flag and the usable count from ChooseDisk, so it comes after
// it. Everything works on the values passed in, without touching a disk.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

std::string reasonAgainst(const winsys::PhysicalDisk& d, std::optional<std::int64_t> peDisk) {
  using namespace winsys;
  // The first match is the reason shown, so kind comes before size: a 16 GB USB stick is refused
  // as USB, not as too small.
  if (peDisk && *peDisk == d.index) return msg::kReasonPE;
  if (d.bus == kBusUsb) return msg::kReasonUSB;
  if (d.bus == kBusSd || d.bus == kBusMmc) return msg::kReasonCard;
  if (d.bus == kBusVirtual || d.bus == kBusFileBackedVirtual) return msg::kReasonVirtual;
  if (d.removable) return msg::kReasonRemovable;
  // Counted in units of 2^30 bytes: a minimum of 30 is 32,212,254,720 bytes, so a disk of exactly
  // 32,000,000,000 is refused.
  if (d.sizeBytes < limits::kMinDiskGB * kGiB) return fmt::format(msg::kReasonSmall, limits::kMinDiskGB);
  return "";
}

// Sort key of a usable disk: lower is better.
std::tuple<int, int, std::int64_t> rank(const model::Disk& d) {
  int holds = d.Contents == "windows" ? 0 : d.Contents == "empty" ? 1 : 2;
  // model::Disk carries only the bus name, so the labels are compared through BusName and stay in
  // step with it.
  int bus = d.Bus == BusName(winsys::kBusNvme) || d.Bus == BusName(winsys::kBusRaid) ? 0 : 1;
  // Compared from left to right: a SATA disk 2 with Windows {0, 1, 2} comes before an empty NVMe
  // disk 0 {1, 0, 0}.
  return {holds, bus, d.Index};
}

}  // namespace

std::string BusName(int bus) {
  using namespace winsys;
  switch (bus) {
    case kBusScsi: return "SCSI";
    case kBusAtapi: return "ATAPI";
    case kBusAta: return "ATA";
    case kBus1394: return "FireWire";
    case kBusSsa: return "SSA";
    case kBusFibre: return "Fibre Channel";
    case kBusUsb: return "USB";
    case kBusRaid: return "RAID";
    case kBusIScsi: return "iSCSI";
    case kBusSas: return "SAS";
    case kBusSata: return "SATA";
    case kBusSd: return "SD";
    case kBusMmc: return "MMC";
    case kBusVirtual: return "Virtual";
    case kBusFileBackedVirtual: return "VHD";
    case kBusSpaces: return "Storage Spaces";
    case kBusNvme: return "NVMe";
    case kBusScm: return "SCM";
    case kBusUfs: return "UFS";
    default: return "Unknown";
  }
}

std::vector<model::Disk> DescribeDisks(const std::vector<winsys::PhysicalDisk>& disks,
                                       const std::set<std::int64_t>& windowsOn, std::optional<std::int64_t> peDisk) {
  std::vector<model::Disk> out;
  for (const auto& d : disks) {
    model::Disk r;
    r.Index = d.index;
    r.Model = std::string(TrimSpace(d.vendor + " " + d.product));
    r.SizeBytes = d.sizeBytes;
    // Division drops the fraction: 500,107,862,016 bytes show as 465.
    r.SizeGB = d.sizeBytes / kGiB;
    r.Bus = BusName(d.bus);
    r.Removable = d.removable;
    r.Serial = d.serial;
    r.Partitions = static_cast<std::int64_t>(d.partitions.size());
    r.HasOS = windowsOn.contains(d.index);
    // "data" means only that a partition exists; its content is not looked at here.
    r.Contents = r.HasOS ? "windows" : r.Partitions > 0 ? "data" : "empty";
    r.Reason = reasonAgainst(d, peDisk);
    r.Usable = r.Reason.empty();
    out.push_back(std::move(r));
  }
  return out;
}

Result<DiskChoice> ChooseDisk(const std::vector<model::Disk>& disks, std::int64_t buildIndex,
                              const std::optional<model::ConfirmedDisk>& confirmed) {
  DiskChoice c;
  c.usable =
      static_cast<std::size_t>(std::count_if(disks.begin(), disks.end(), [](const auto& d) { return d.Usable; }));
  // A confirmation that matches no usable disk falls through to the choices below with confirmed
  // still false, which makes AskBeforeWiping ask.
  if (confirmed) {
    for (const auto& d : disks) {
      if (d.Usable && confirmed->Names(d)) {
        c.index = d.Index;
        c.confirmed = true;
        return c;
      }
    }
  }
  if (buildIndex >= 0) {
    auto it = std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d.Index == buildIndex; });
    // A disk named by the build is not replaced by another one when it is missing or unusable: the
    // choice fails instead of erasing a disk nobody named.
    if (it == disks.end()) return Failf(msg::kBuildDiskMissing, buildIndex);
    if (!it->Usable) return Failf(msg::kBuildDiskUnusable, buildIndex, it->Reason);
    c.index = buildIndex;
    return c;
  }
  const model::Disk* best = nullptr;
  for (const auto& d : disks) {
    if (d.Usable && (!best || rank(d) < rank(*best))) best = &d;
  }
  if (!best) return Fail(msg::kNoDisk);
  c.index = best->Index;
  return c;
}

bool AskBeforeWiping(const model::WinPEPlan& plan, const DiskChoice& choice, const model::Disk& chosen) {
  if (choice.confirmed) return false;
  // Reached only when the confirmation did not match the chosen disk, so it asks even while
  // ConfirmDisk is off.
  if (plan.ConfirmedDisk) return true;
  if (!plan.ConfirmDisk) return false;
  // A single usable disk without partitions is erased without a question.
  return chosen.Partitions > 0 || choice.usable > 1;
}

std::string DescribeDisk(const model::Disk& d) {
  std::string holds = d.Contents == "windows" ? msg::kHoldsWindows
                      : d.Contents == "data"  ? (d.Partitions == 1 ? std::string(msg::kHoldsDataOne)
                                                                   : fmt::format(msg::kHoldsData, d.Partitions))
                                              : msg::kHoldsNothing;
  return fmt::format(msg::kDiskLine, d.Index, d.Model.empty() ? msg::kUnknownModel : d.Model, d.SizeGB, d.Bus, holds);
}

Result<PartitionLetters> ChooseLetters(std::string_view used) {
  // Upper case makes "c" and "C" the same letter; A, B and X are treated as used from the start.
  std::string taken = ToUpper(used) + "ABX";
  auto pick = [&](char preferred) -> char {
    char got = 0;
    if (taken.find(preferred) == std::string::npos) {
      got = preferred;
    } else {
      for (char l = 'Z'; l >= 'D' && !got; --l) {
        if (taken.find(l) == std::string::npos) got = l;
      }
    }
    // Recorded at once so that no letter is given twice. With S, Y and Z in use, system gets W;
    // windows then finds W taken and gets V.
    if (got) taken.push_back(got);
    return got;
  };
  PartitionLetters p;
  p.system = pick('S');
  p.windows = pick('W');
  p.recovery = pick('R');
  // pick returns 0 once its preferred letter and D to Z are all in use.
  if (!p.system || !p.windows || !p.recovery) return Fail(msg::kNoFreeLetters);
  return p;
}

}  // namespace olvenk::agentlib
