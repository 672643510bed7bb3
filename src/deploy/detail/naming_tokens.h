// The tokens of the naming-pattern language, shared by the name maker and the pattern checks.
#pragma once

#include <cstddef>
#include <string_view>

namespace olvenk::deploy::detail {

inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The characters a computer name keeps: A-Z, a-z, 0-9 and "-".
inline bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-'; }

// One token at the start of a pattern: "{Letters}", "{Letters:Digits}" or "{###}".
struct Token {
  std::size_t length = 0;  // 0: no token here
  std::string_view name;   // letters; empty for a "#" token
  std::size_t keep = 0;    // N of {NAME:N}; 0 when absent
  std::size_t hashes = 0;  // number of "#"
};

// The token s starts with (length 0 when s does not start with one).
Token ScanToken(std::string_view s);

}  // namespace olvenk::deploy::detail
