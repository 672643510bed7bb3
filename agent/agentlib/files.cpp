// ReadWhole and WriteWhole over file streams.
#include "agentlib/files.h"

#include <fstream>
#include <sstream>

#include "winsys/winsys.h"

namespace olvenk::agentlib {

// Reads a whole file into a string, or replaces a file from one, in binary mode so that line ends
// pass unchanged.
std::optional<std::string> ReadWhole(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Status WriteWhole(const std::filesystem::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
  // Flushing brings a late write error to light here; a failed open or write above also leaves the
  // stream failed.
  if (!f.flush()) return Failf("write {}: the file could not be written", winsys::UTF8FromPath(p));
  return {};
}

}  // namespace olvenk::agentlib
