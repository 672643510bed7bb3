// DetectKind: classifies an ISO for the library as "windows", "linux", "utility" or "other".
#pragma once

#include <string>

namespace olvenk::iso {

inline constexpr const char* kKindWindows = "windows";
inline constexpr const char* kKindLinux = "linux";
inline constexpr const char* kKindUtility = "utility";
inline constexpr const char* kKindOther = "other";

// "windows" when the file mounts as UDF and holds sources/install.wim, install.esd or
// boot.wim; otherwise by fragments of the lower-cased base name: a Linux distribution name
// gives "linux", then a utility name "utility", then "win" "windows", else "other". Never
// fails: a missing or unreadable file is classified by its name.
std::string DetectKind(const std::string& isoPath);

}  // namespace olvenk::iso
