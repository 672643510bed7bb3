// The disks of the running Windows through the storage and disk device controls.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "winsys/disks.h"

namespace olvenk::winsys::win {

// \\.\PhysicalDrive0 to \\.\PhysicalDrive63, those that open.
Result<std::vector<PhysicalDisk>> PhysicalDisks();
// The disk number of the volume \\.\X: (IOCTL_STORAGE_GET_DEVICE_NUMBER).
std::optional<std::int64_t> VolumeDiskNumber(char letter);

}  // namespace olvenk::winsys::win
