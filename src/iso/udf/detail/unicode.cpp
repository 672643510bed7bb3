// d-string decoding and case-folded name comparison.
#include "iso/udf/detail/unicode.h"

#include <cstdint>

#include "base/utf8.h"

namespace olvenk::udf::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// One code point from s at i, advancing i. An invalid sequence yields its first byte as
// 0x110000 + byte, which never equals a real code point.
char32_t nextRune(std::string_view s, std::size_t& i) {
  Rune r = DecodeRune(s, i);
  if (!r.valid) return 0x110000 + static_cast<unsigned char>(s[i++]);
  i += r.size;
  return r.cp;
}

// The lower-case partner of c in the scripts file names on installation media use.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c == 0x130 || c == 0x131) return c;                  // dotted and dotless i stay apart
  if (c >= 0x100 && c <= 0x137) return c | 1;              // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148) return c + (c & 1);        // odd upper, even lower
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return c + (c & 1);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

std::string DecodeDString(ByteView field) {
  auto bytes = field.Span();
  if (bytes.empty()) return {};
  std::string out;
  if (bytes[0] == 8) {
    for (std::size_t i = 1; i < bytes.size(); ++i) AppendRune(out, bytes[i]);
    return out;
  }
  if (bytes[0] == 16) {
    std::size_t units = (bytes.size() - 1) / 2;
    auto unit = [&](std::size_t k) { return char32_t(*field.U16be(1 + 2 * k)); };
    for (std::size_t k = 0; k < units; ++k) {
      char32_t u = unit(k);
      if (isHigh(u) && k + 1 < units && isLow(unit(k + 1))) {
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
        ++k;
      } else {
        AppendRune(out, isHigh(u) || isLow(u) ? kReplacement : u);
      }
    }
    return out;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool EqualFoldName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (fold(nextRune(a, i)) != fold(nextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace olvenk::udf::detail
