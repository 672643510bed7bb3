// iPXE scripts as text: the start script, the boot menu, Windows PE through wimboot, the error script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvenk::ipxe {

struct MenuImage {
  std::string ID, Name;
};
struct MenuISO {
  std::string ID, Name, File, Kind;
};

struct Menu {
  std::string BaseURL, MAC, Title, Serial, Assignment;
  std::string Default = "deploy";
  std::int64_t Timeout = 0;  // seconds; below 1 waits for ever
  std::vector<MenuISO> ISOs;
  std::vector<MenuImage> Images;
  bool CanDeploy = false;
  // Without CanDeploy: what is missing and its fix, one menu line each (ASCII; "" lines are
  // left out). Empty: the general line about importing a Windows ISO.
  std::vector<std::string> CannotDeploy;
  std::string Platform;
};

// Keeps letters, digits, space and . _ ( ) / + : # -; at most 70 bytes; trimmed.
std::string MenuText(std::string_view s);
std::string StartScript(std::string_view baseURL);
std::string MenuScript(const Menu& m);
// files: (name, URL path) in injection order.
std::string WinPEScript(std::string_view baseURL, std::string_view imagePath, bool bootmgr,
                        const std::vector<std::pair<std::string, std::string>>& files);
std::string ErrorScript(std::string_view baseURL, std::string_view message);

}  // namespace olvenk::ipxe
