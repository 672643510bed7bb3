// Hardware as reported by the WinPE agent, and Device: one physical machine seen by the system.
#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

// One disk as the WinPE agent found it. Contents is "windows" (a readable Windows is on it),
// "data" (it has partitions, none with a readable Windows: data, or a Windows locked by
// BitLocker) or "empty". Usable tells whether Windows may be installed on it; Reason says why not.
struct Disk {
  std::int64_t Index = 0;
  std::string Model;
  std::int64_t SizeGB = 0;
  std::string Bus;
  bool HasOS = false;
  bool Removable = false;
  std::string Serial;
  std::int64_t SizeBytes = 0;
  std::string Contents;
  std::int64_t Partitions = 0;
  bool Usable = false;
  std::string Reason;
  bool operator==(const Disk&) const = default;
};

struct Hardware {
  std::string MAC;
  std::string Serial;
  std::string UUID;
  std::string Manufacturer;
  std::string Model;
  std::string SKU;
  std::string BaseBoard;
  std::string Firmware;
  std::string Chassis;
  std::int64_t MemoryMB = 0;
  std::vector<Disk> Disks;
  std::string IP;
  bool operator==(const Hardware&) const = default;
};

// Its hardware fields appear at the top level of its JSON form.
struct Device : Base, Hardware {
  Time FirstSeen;
  Time LastSeen;
  std::string ClientID;
  std::string ComputerName;
  std::string LastDeploymentID;
  // A technician asked for this machine to be answered at its next network boot on the Secure
  // Boot path; that answer clears it.
  bool NetworkBootNext = false;
  bool operator==(const Device&) const = default;
};

}  // namespace olvenk::model
