// Text helpers.
#include "base/strings.h"

#include <algorithm>

namespace olvenk {
namespace {
// Only ASCII letters change, whatever the locale. Bytes of 0x80 and above pass through, so UTF-8
// text stays intact.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = upper(c);
  return out;
}

// ASCII folding never changes a length, so texts of different sizes can be refused before any byte
// is compared.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// cutset is a set of single bytes, not a prefix or suffix: with ". " both "name. ." and " .name"
// give "name".
std::string_view Trim(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" at "," gives "a", "" and "b",
// and empty text gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at position 0 each time and remove nothing, so the loop
  // below would not end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  for (;;) {
    auto i = s.find(sep);
    if (i == std::string_view::npos) {
      out.emplace_back(s);
      return out;
    }
    out.emplace_back(s.substr(0, i));
    s.remove_prefix(i + sep.size());
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// One pass from left to right; text put in is not searched again, so replacing "a" with "aa" ends.
// Matches do not overlap: "aaa" with "aa" turned into "b" gives "ba".
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  for (;;) {
    auto i = s.find(from);
    if (i == std::string_view::npos) break;
    out.append(s.substr(0, i));
    out.append(to);
    s.remove_prefix(i + from.size());
  }
  out.append(s);
  return out;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool ContainsFold(std::string_view s, std::string_view part) {
  return ToLower(s).find(ToLower(part)) != std::string::npos;
}

std::string HexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned because a negative char would make c >> 4 a negative index into
  // digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// HexDecode, PercentDecode and PercentEncode rely on the failure value being negative, as 0 is a
// valid digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" has i + 2 == 2 and size 2, so it is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// keep is asked about bytes, not characters, so a two-byte UTF-8 character it refuses becomes two
// escapes.
std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char), bool keepEscapes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // This lets only the "%" through. The two digits after it are put to keep in their own turns,
    // so keep has to accept hex digits for the escape to stay whole.
    bool escape = keepEscapes && c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
    if (keep(c) || escape) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Empty text passes, and the length is not looked at; a caller that needs a fixed length checks it
// as well.
bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string MakerAndModel(std::string_view maker, std::string_view model) {
  maker = TrimSpace(maker);
  model = TrimSpace(model);
  if (maker.empty() || model.empty()) return std::string(maker.empty() ? model : maker);
  // A word also ends at a comma or dot, so maker "Acme Inc." and model "ACME X100" share the first
  // word and give "ACME X100" alone.
  auto first = [](std::string_view s) { return s.substr(0, s.find_first_of(" \t,.")); };
  if (EqualFold(first(maker), first(model))) return std::string(model);
  return std::string(maker) + " " + std::string(model);
}

}  // namespace olvenk
