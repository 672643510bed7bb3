// Scanning one naming-pattern token.
#include "deploy/detail/naming_tokens.h"

namespace olvenk::deploy::detail {

// Reads one token from left to right and fills the result only once the closing brace is found, so
// every early return hands back length 0. On success name is a view into s.
Token ScanToken(std::string_view s) {
  Token t;
  if (s.size() < 3 || s[0] != '{') return t;
  std::size_t i = 1;
  if (s[i] == '#') {
    while (i < s.size() && s[i] == '#') ++i;
    if (i < s.size() && s[i] == '}') {
      // For "{###}" i stops at 4, which gives 3 hashes and length 5.
      t.hashes = i - 1;
      t.length = i + 1;
    }
    return t;
  }
  while (i < s.size() && IsLetter(s[i])) ++i;
  if (i == 1 || i >= s.size()) return t;
  std::string_view name = s.substr(1, i - 1);
  std::size_t keep = 0;
  if (s[i] == ':') {
    std::size_t start = ++i;
    while (i < s.size() && IsDigit(s[i])) {
      // A count past any name's length keeps everything; saturate instead of overflowing.
      keep = keep > 1000000 ? keep : keep * 10 + static_cast<std::size_t>(s[i] - '0');
      ++i;
    }
    if (i == start) return t;
  }
  if (i >= s.size() || s[i] != '}') return t;
  t.length = i + 1;
  t.name = name;
  t.keep = keep;
  return t;
}

}  // namespace olvenk::deploy::detail
