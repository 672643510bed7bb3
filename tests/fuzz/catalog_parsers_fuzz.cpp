// The three vendor catalog readers on arbitrary bytes, with the catalog's invariants checked.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "base/strings.h"
#include "drivers/catalog/parsers.h"

namespace {
using namespace olvenk;
using namespace olvenk::catalog;

void check(const Result<Catalog>& c, bool httpsOnly) {
  if (!c) return;
  std::set<std::string> keys;
  // Holds the entry before the current one. Models may not go down from one entry to the next,
  // while entries of equal model may follow each other.
  const Entry* prev = nullptr;
  for (const Entry& e : c->Entries) {
    if (!keys.insert(e.Key).second) __builtin_trap();
    if (prev && prev->Model > e.Model) __builtin_trap();
    if (e.MatchKeys.empty() || (e.OS != kWin10 && e.OS != kWin11)) __builtin_trap();
    if (!e.Key.starts_with(c->Vendor + ":" + e.MatchKeys.front() + ":")) __builtin_trap();
    if (!e.SHA256.empty() && (e.SHA256.size() != 64 || !IsLowerHex(e.SHA256))) __builtin_trap();
    if (httpsOnly ? !e.URL.starts_with("https://") : !HasPrefixFold(e.URL, "http")) __builtin_trap();
    // Looks the entry up by its own first match key and system. Any hit passes, as another entry
    // may share both and be the one returned.
    auto found = c->Lookup({e.MatchKeys.front()}, e.OS);
    if (!found) __builtin_trap();
    prev = &e;
  }
  // Empty texts with 0 as the last argument must select the whole catalog, so 0 cannot cut the
  // result to nothing.
  if (c->Search("", "", 0).size() != c->Entries.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  check(ParseDell(xml), true);
  check(ParseHP(xml), true);
  check(ParseLenovo(xml), false);
  return 0;
}
