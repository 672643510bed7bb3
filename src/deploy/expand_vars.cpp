// ExpandVars and the case-insensitive replace it is built on.
#include "deploy/expand_vars.h"

#include <algorithm>

#include "base/strings.h"

namespace olvenk::deploy {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the first occurrence of part in s at or after from, ignoring case, or npos.
std::size_t findFold(std::string_view s, std::string_view part, std::size_t from) {
  auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), part.begin(), part.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

}  // namespace

std::string replaceFold(std::string_view text, std::string_view old, std::string_view replacement) {
  if (old.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = findFold(text, old, from)) != std::string_view::npos; from = at + old.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

std::string ExpandVars(std::string_view text, const Vars& vars) {
  if (!Contains(text, "{{")) return std::string(text);
  std::string out(text);
  for (const auto& [name, value] : vars) {
    // Cheap skip: no placeholder can be left once the text has no "{{".
    if (!Contains(out, "{{")) break;
    out = replaceFold(out, "{{" + name + "}}", value);
  }
  return out;
}

}  // namespace olvenk::deploy
