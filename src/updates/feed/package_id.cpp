// Package ID checks and manifest folder paths.
#include "updates/feed/package_id.h"

#include "base/strings.h"

namespace olvenk::feed {
namespace {

// Checks package IDs and turns them into folder paths; manifestPath checks nothing but emptiness,
// so an ID has to pass ValidWingetID first.
bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool ValidWingetID(std::string_view id) {
  if (id.empty() || !alnum(id.front()) || id.find("..") != std::string_view::npos) return false;
  bool innerDot = false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (!alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    // A dot at the end does not count: "a.b" passes, "ab." does not.
    if (c == '.' && i >= 1 && i + 1 < id.size()) innerDot = true;
  }
  return innerDot;
}

std::string manifestPath(std::string_view id) {
  if (id.empty()) return {};
  return ToLower(id.substr(0, 1)) + "/" + ReplaceAll(id, ".", "/");
}

}  // namespace olvenk::feed
