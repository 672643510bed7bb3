// Unzip: unpacks a zip archive (stored and deflated entries, ZIP64) into a folder.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace olvenk::agentlib {

// Unpacks every entry of archive below folder, creating folders as needed and writing each file
// whole (its CRC-32 checked). Every name is checked before anything is written: a name that is
// absolute, holds a drive or stream colon, a Windows device name, or climbs out with ".." fails
// the whole unpack with "zip entry escapes the destination: " and the name. Encrypted entries and
// compression methods other than stored and deflate fail as well.
Status Unzip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// True when one path component is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$), with or without an extension, in any case.
bool IsDeviceName(std::string_view component);

}  // namespace olvenk::agentlib
