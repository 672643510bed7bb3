// The files that make a Windows PE start the WinPE agent, whoever puts them there (wimboot's
// injection or the agent's copy of boot.wim).
#pragma once

#include <string_view>

namespace olvenk::core {

// Windows/System32/winpeshl.ini: Windows PE's own start-up, then the agent.
inline constexpr std::string_view kWinpeshlIni =
    "[LaunchApps]\r\n%SYSTEMROOT%\\System32\\wpeinit.exe\r\n%SYSTEMROOT%\\System32\\olvenk-agent.exe\r\n";
inline constexpr std::string_view kWinPEAgent = "olvenk-agent.exe";

}  // namespace olvenk::core
