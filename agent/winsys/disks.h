// PhysicalDisk: a disk as Windows describes it (storage properties, size and partition table),
// read without any tool whose output is in the language of the installed Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olvenk::winsys {

// The storage bus types Windows reports (STORAGE_BUS_TYPE) that the agents tell apart.
enum BusType : int {
  kBusUnknown = 0,
  kBusScsi = 1,
  kBusAtapi = 2,
  kBusAta = 3,
  kBus1394 = 4,
  kBusSsa = 5,
  kBusFibre = 6,
  kBusUsb = 7,
  kBusRaid = 8,  // also Intel VMD/RST controllers in front of an NVMe disk
  kBusIScsi = 9,
  kBusSas = 10,
  kBusSata = 11,
  kBusSd = 12,
  kBusMmc = 13,
  kBusVirtual = 14,            // the Windows PE RAM disk, Hyper-V and other virtual disks
  kBusFileBackedVirtual = 15,  // a mounted VHD
  kBusSpaces = 16,
  kBusNvme = 17,
  kBusScm = 18,
  kBusUfs = 19,
};

struct Partition {
  std::int64_t number = 0;  // 1-based, as diskpart counts them
  std::int64_t sizeBytes = 0;
  // GPT: the partition type GUID in lower case; MBR: the partition id as "0x07".
  std::string type;
  bool operator==(const Partition&) const = default;
};

struct PhysicalDisk {
  std::int64_t index = 0;  // N of \\.\PhysicalDriveN
  int bus = kBusUnknown;
  bool removable = false;
  std::string vendor, product, serial;  // trimmed; empty when the disk does not say
  std::int64_t sizeBytes = 0;
  std::string style;                  // "gpt", "mbr" or "raw"
  std::vector<Partition> partitions;  // the partitions in use only
  bool operator==(const PhysicalDisk&) const = default;
};

}  // namespace olvenk::winsys
