// Shared catalog rules.
#include "drivers/catalog/detail/rules.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/strings.h"

namespace olvenk::catalog::detail {
namespace {

// Brings the raw texts of vendor catalogs into the forms that entries use, and merges entries that
// share a key. Values that fail a format check come back as an empty string or zero instead of an
// error, which leaves it to the parser whether to drop the entry. VersionLess compares versions
// run by run, and Dedupe relies on it to choose between entries of the same release.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when number occurs in s with no digit right before or after it.
bool hasNumber(std::string_view s, std::string_view number) {
  // Moving on by one character also tries overlapping hits. In "111" both hits for "11" touch
  // another digit, so the result is false.
  for (std::size_t i = s.find(number); i != std::string_view::npos; i = s.find(number, i + 1)) {
    bool before = i > 0 && isDigit(s[i - 1]);
    bool after = i + number.size() < s.size() && isDigit(s[i + number.size()]);
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

std::string NormOS(std::string_view text) {
  std::string s = ToLower(text);
  // Tested before 10, so a text naming both versions gives win11.
  if (hasNumber(s, "11")) return kWin11;
  if (hasNumber(s, "10")) return kWin10;
  return {};
}

std::string ValidSHA256(std::string_view value) {
  std::string_view v = TrimSpace(value);
  if (v.size() != 64) return {};
  std::string out = ToLower(v);
  return IsLowerHex(out) ? out : std::string();
}

std::string FileNameOf(std::string_view link) {
  // The query goes first, since it may hold slashes itself: "a/b.exe?x=1/2" gives "b.exe".
  link = link.substr(0, link.find_first_of("?#"));
  std::size_t slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

std::string HTTPSLink(std::string_view link) {
  for (std::string_view scheme : {"https://", "http://", "ftp://"}) {
    if (HasPrefixFold(link, scheme)) return "https://" + std::string(link.substr(scheme.size()));
  }
  return {};
}

std::int64_t ParseSize(std::string_view text) {
  text = TrimSpace(text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be the number: "12 MB" gives 0, and so does a value too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return 0;
  return v;
}

std::string ReleaseOf(std::string_view s) {
  // The bound keeps all four characters in range. "Win11_23H2_A01" gives "23H2"; a lower-case h
  // does not match.
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    if (isDigit(s[i]) && isDigit(s[i + 1]) && s[i + 2] == 'H' && isDigit(s[i + 3])) return std::string(s.substr(i, 4));
  }
  return {};
}

bool VersionLess(std::string_view a, std::string_view b) {
  // The next run of s at i: digits or non-digits as the first character is.
  auto run = [](std::string_view s, std::size_t& i, bool digits) {
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i]) == digits) ++i;
    return s.substr(start, i - start);
  };
  std::size_t i = 0, j = 0;
  // Runs alternate between non-digits and digits, starting with non-digits. That first run is
  // empty when a text starts with a digit, which keeps both sides in step.
  for (bool digits = false; i < a.size() || j < b.size(); digits = !digits) {
    if (i >= a.size() || j >= b.size()) return i >= a.size();  // the one with fewer runs is less
    std::string_view x = run(a, i, digits), y = run(b, j, digits);
    if (digits) {
      // Without leading zeros the longer number is the larger, so no conversion can overflow: A09
      // is less than A10 because "9" is shorter than "10". A run of zeros becomes empty.
      x = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      y = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size();
    }
    if (x != y) return x < y;
  }
  // Reached when the runs differ at most in leading zeros; the byte order then puts A01 before A1.
  return a < b;
}

std::vector<Entry> Dedupe(std::vector<Entry> entries) {
  std::vector<Entry> kept;
  std::unordered_map<std::string, std::size_t> byKey;
  for (Entry& e : entries) {
    // The stored index is the place the entry is about to take in kept. It stays valid because
    // kept only grows until the final sort.
    auto [it, fresh] = byKey.try_emplace(e.Key, kept.size());
    if (fresh) {
      kept.push_back(std::move(e));
      continue;
    }
    Entry& old = kept[it->second];
    // Releases compare as text, so 23H2 beats 22H2. On a full tie the earlier entry stays.
    if (e.OSRelease > old.OSRelease || (e.OSRelease == old.OSRelease && VersionLess(old.Version, e.Version))) {
      old = std::move(e);
    }
  }
  // Keys are unique by now, so the order is fully determined even though std::sort is not stable.
  std::sort(kept.begin(), kept.end(),
            [](const Entry& a, const Entry& b) { return a.Model != b.Model ? a.Model < b.Model : a.Key < b.Key; });
  return kept;
}

}  // namespace olvenk::catalog::detail
