// Catalog search and hardware lookup.
#include "drivers/catalog/catalog.h"

#include <algorithm>

#include "base/strings.h"

namespace olvenk::catalog {
namespace {

// Answers text searches and hardware lookups by walking the entries from front to back, with one
// shared case-blind test of the match keys. Search collects copies until its limit is reached,
// while Lookup stops at the first hit.
bool hasKey(const Entry& e, std::string_view key) {
  return std::any_of(e.MatchKeys.begin(), e.MatchKeys.end(), [&](const std::string& k) { return EqualFold(k, key); });
}

}  // namespace

std::vector<Entry> Catalog::Search(std::string_view query, std::string_view os, int limit) const {
  std::string q = ToLower(TrimSpace(query));
  std::vector<Entry> out;
  for (const Entry& e : Entries) {
    // The cast is reached only for a positive limit, so a negative one cannot turn into a huge
    // count.
    if (limit > 0 && out.size() >= static_cast<std::size_t>(limit)) break;
    if (!os.empty() && e.OS != os) continue;
    if (q.empty() || Contains(ToLower(e.Model), q) || hasKey(e, q)) out.push_back(e);
  }
  return out;
}

std::optional<Entry> Catalog::Lookup(const std::vector<std::string>& keys, std::string_view os) const {
  // Entries form the outer loop, so catalog order decides and not the order of keys: for keys {B,
  // A}, an entry with A listed ahead of one with B wins.
  for (const Entry& e : Entries) {
    if (!os.empty() && e.OS != os) continue;
    for (const std::string& k : keys) {
      if (!TrimSpace(k).empty() && hasKey(e, k)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace olvenk::catalog
