// SafeName over the allowed characters, with the device-name guard.
#include "agentlib/safe_name.h"

#include "agentlib/limits.h"
#include "agentlib/unzip.h"
#include "base/strings.h"

namespace olvenk::agentlib {

std::string SafeName(std::string_view name) {
  std::string s = ReplaceAll(name, "\\", "/");
  if (auto i = s.rfind('/'); i != std::string::npos) s = s.substr(i + 1);
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s = s.substr(2);
  }
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ' ' || c == '(' || c == ')' || c == '+' || c == '-';
  };
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (allowed(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    while (i < s.size() && !allowed(s[i])) ++i;
    out.push_back('_');
  }
  out = std::string(Trim(out, ". "));
  if (out.empty()) return "file";
  if (out.size() > limits::kMaxNameBytes) {
    std::string ext;
    if (auto dot = out.rfind('.'); dot != std::string::npos) ext = out.substr(dot);
    // An extension that does not fit leaves nothing of the stem; then the name is simply cut.
    if (ext.size() >= limits::kMaxNameBytes) {
      out = std::string(Trim(out.substr(0, limits::kMaxNameBytes), ". "));
    } else {
      out = out.substr(0, limits::kMaxNameBytes - ext.size()) + ext;
    }
  }
  if (IsDeviceName(out)) out = "_" + out;
  return out;
}

}  // namespace olvenk::agentlib
