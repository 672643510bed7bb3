// The name rule shared by the content store and the agents.
#include "base/safe_name.h"

#include "base/strings.h"

namespace olvenk {

std::string ReplaceUnsafeRuns(std::string_view s) {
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
  return out;
}

std::string SafeFileName(std::string_view name, std::size_t maxBytes) {
  std::string s = ReplaceAll(name, "\\", "/");
  if (auto i = s.rfind('/'); i != std::string::npos) s = s.substr(i + 1);
  // A drive prefix such as "C:" in front of the name goes too.
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s = s.substr(2);
  }
  std::string out(Trim(ReplaceUnsafeRuns(s), ". "));
  if (out.empty()) return "file";
  if (out.size() <= maxBytes) return out;
  std::string ext;
  if (auto dot = out.rfind('.'); dot != std::string::npos) ext = out.substr(dot);
  if (ext.size() >= maxBytes) return std::string(Trim(out.substr(0, maxBytes), ". "));
  return out.substr(0, maxBytes - ext.size()) + ext;
}

}  // namespace olvenk
