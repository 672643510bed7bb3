// Version comparison by fields.
#include "updates/feed/versions.h"

#include <cstdint>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/utf8.h"

namespace olvenk::feed {
namespace {

// Orders version texts by cutting each into fields and comparing these pairwise until one pair
// differs. CompareVersions gets the fields from fields(), which drops separators and never yields
// an empty one, so an empty field there means that a text has run out. Numeric pairs go through
// numericValue, which stops reading digits above this ceiling.
constexpr std::uint64_t kNumericCeiling = 1ull << 40;

bool letterOrDigit(std::string_view rune) {
  static const RE2 re("[\\p{L}\\p{Nd}]");
  return RE2::FullMatch(rune, re);
}

std::vector<std::string> fields(std::string_view v) {
  std::string lower(v);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view s = lower;
  // Runs after lower-casing, so a leading "V" goes too.
  if (s.starts_with('v')) s.remove_prefix(1);
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    bool keep;
    if (c < 0x80) {
      keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    } else {
      Rune r = DecodeRune(s, i);
      n = r.size;
      keep = r.valid && letterOrDigit(s.substr(i, n));
    }
    if (keep) {
      cur.append(s.substr(i, n));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next field.
      cur.clear();
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool numeric(std::string_view f) {
  if (f.empty()) return false;
  for (char c : f) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::uint64_t numericValue(std::string_view f) {
  std::uint64_t v = 0;
  for (char c : f) {
    // Checked before each step, so v never exceeds 2^40 * 10 + 9 and cannot overflow, however many
    // digits follow.
    if (v > kNumericCeiling) break;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  auto fa = fields(a), fb = fields(b);
  static const std::string empty;
  for (std::size_t i = 0; i < fa.size() || i < fb.size(); ++i) {
    const std::string& x = i < fa.size() ? fa[i] : empty;
    const std::string& y = i < fb.size() ? fb[i] : empty;
    if (x == y) continue;
    if (numeric(x) && numeric(y)) {
      auto vx = numericValue(x), vy = numericValue(y);
      if (vx != vy) return vx < vy ? -1 : 1;
      continue;
    }
    // An empty field is not numeric, so 1.2 against 1.2.0 ends here with -1 instead of comparing
    // as 0.
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace olvenk::feed
