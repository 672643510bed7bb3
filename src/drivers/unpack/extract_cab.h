// ExtractFirstFromCAB: the first file of a cabinet, by the built-in reader or else by an
// external tool (cabextract, 7z; expand.exe where it exists).
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "drivers/cab/cabinet.h"

namespace olvenk::unpack {

// The built-in reader first (stored and MSZIP); when it fails, the external tools, except
// for a first file over the reader's size limit. When the tools fail too, the built-in
// reader's error is returned. The name is untrusted either way.
Result<cab::CabFile> ExtractFirstFromCAB(Bytes cabinet);

// The external tools alone. The cabinet is written as "catalog.cab" (mode 0600) into a fresh
// private folder "olvenk-cab-<random>" (mode 0700) in the system's temporary folder, which is
// removed in every case. Each tool found on the search path runs in turn, as an argument
// vector, into an emptied "out" folder, until one exits with status 0: expand.exe (cabinet,
// "-F:*", out), cabextract ("-q", "-d", out, cabinet), 7z ("x", "-y", "-tcab", "-o"+out,
// cabinet; told the type so it never reads other archive formats). The result is the first
// regular file below out in name order (its relative path as the name); links and folders
// are never followed. Fails with "no cabinet tool available (tried %s)" (the tools found,
// joined by ", "), "cabinet extraction produced no files", "extracted file %s is over the
// %d-byte limit" (the built-in reader's limit) or "cabinet temporary folder: <cause>".
Result<cab::CabFile> ExternalCAB(Bytes cabinet);

}  // namespace olvenk::unpack
