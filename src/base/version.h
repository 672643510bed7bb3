// The program's version, shown by `version`, the usage text, the log and the health answer.
#pragma once

namespace olvenk {
inline constexpr const char* kVersion = "0.2.0";
}
