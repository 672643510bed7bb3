// ReadCAB: the first file of a Microsoft cabinet, stored or MSZIP, decoded in memory.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "drivers/cab/limits.h"

namespace olvenk::cab {

// One file taken out of a cabinet.
struct CabFile {
  std::string name;  // as stored in the cabinet: untrusted, may hold "\", "/" or ".."
  std::string data;
  bool operator==(const CabFile&) const = default;
};

// Tag of the "cabinet file of %d bytes is over the %d-byte limit" error, so callers can tell
// a refused size from a damaged cabinet.
extern const ErrorTag kFileTooLarge;

// Decodes the first file of the file table from the whole cabinet in memory. Data blocks of
// the file's folder are decoded in order until the file is complete (later blocks and files
// are never touched); block checksums are not checked. An empty first file needs no blocks.
// Fails with "not a cabinet file", "truncated cabinet header", "multi-part cabinets are not
// supported", "cabinet has no folders", "truncated file table", "bad file name in cabinet",
// "file in cabinet names folder %d of %d", "cabinet file of %d bytes is over the %d-byte
// limit" (checked before decoding), "truncated data block", "bad MSZIP block", "MSZIP block
// %d: <inflate cause>" (blocks counted from 0), "cabinet compression type %d needs an
// external tool" (Quantum, LZX and others) or "cabinet ended early".
Result<CabFile> ReadCAB(Bytes cab, std::uint64_t maxFileBytes = kMaxFileBytes);

}  // namespace olvenk::cab
