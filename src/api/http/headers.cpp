// Headers: the case-insensitive field list.
#include "api/http/headers.h"

#include <algorithm>

#include "base/strings.h"

namespace olvenk::http {

// Keeps header fields in a flat list in arrival order and finds them by a linear scan that ignores
// case. Get and Has rest on Find, and Set is Del followed by Add, so a replaced field moves to the
// end.
std::string Headers::Get(std::string_view name) const { return Find(name).value_or(std::string()); }

std::optional<std::string> Headers::Find(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const { return Find(name).has_value(); }

void Headers::Set(std::string_view name, std::string_view value) {
  // Del runs before value is copied, so value must not view a field that is being removed.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

}  // namespace olvenk::http
