// The SMBIOS table as Windows returns it ('RSMB'): the fields that identify a machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::agentlib {

struct SMBIOSInfo {
  std::string manufacturer, productName, version, serial, uuid, sku;  // system (type 1)
  std::string boardProduct;                                           // base board (type 2)
  std::string biosVersion;                                            // BIOS (type 0)
  int chassisType = 0;                                                // enclosure (type 3), low 7 bits
};

// Reads the 8-byte header (version, table length) and walks the structures up to the end-of-table
// structure (type 127) or the table's end. Strings are trimmed; a string number of 0 or past the
// structure's strings gives "". Fails with "SMBIOS table is too short" when not even the header
// is there; a structure cut off by the end of the data ends the walk with what was read.
Result<SMBIOSInfo> ParseSMBIOS(std::string_view raw);

// The model and SKU to report: for "LENOVO" (trimmed, any case) the model is the version text
// unless it is empty or "None" (then the product name) and the SKU is the product name (the
// machine type); for every other maker the product name and the SKU number.
struct ModelSKU {
  std::string model, sku;
};
ModelSKU ModelFields(const SMBIOSInfo& info);

// 16 UUID bytes in reading order as "%08X-%04X-%04X-%02X%02X-%X" (upper case). When
// littleEndianFields (SMBIOS 2.6 and later) the first three fields are stored little-endian.
// A UUID of all zero or all 0xFF bytes means "not set" and gives "".
std::string FormatUUID(std::span<const std::uint8_t, 16> b, bool littleEndianFields);

// "laptop", "desktop" or "other" for an SMBIOS chassis type.
std::string ChassisKind(int type);

}  // namespace olvenk::agentlib
