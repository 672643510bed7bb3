// d-string decoding and case-folded name comparison.
#include "iso/udf/detail/unicode.h"

#include <cstdint>

namespace olvenk::udf::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isHigh(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// One code point from s at i, advancing i. An invalid sequence yields its first byte as
// 0x110000 + byte, which never equals a real code point.
char32_t nextRune(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 1) return s[i++] & 0x7F;
  char32_t r = 0;
  bool ok = n != 0 && i + n <= s.size();
  for (std::size_t k = 1; ok && k < n; ++k) ok = (b(i + k) & 0xC0) == 0x80;
  if (ok) {
    r = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) r = (r << 6) | (b(i + k) & 0x3F);
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = r >= kMin[n] && r <= 0x10FFFF && !(r >= 0xD800 && r < 0xE000);
  }
  if (!ok) {
    ++i;
    return 0x110000 + c;
  }
  i += n;
  return r;
}

// The lower-case partner of c in the scripts file names on installation media use.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                  // Latin-1
  if (c == 0x130 || c == 0x131) return c;                                  // dotted and dotless i stay apart
  if (c >= 0x100 && c <= 0x137) return c | 1;                              // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148) return c + (c & 1);                        // odd upper, even lower
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return c + (c & 1);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;               // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                             // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

std::string DecodeDString(ByteView field) {
  auto bytes = field.bytes();
  if (bytes.empty()) return {};
  std::string out;
  if (bytes[0] == 8) {
    for (std::size_t i = 1; i < bytes.size(); ++i) appendUTF8(out, bytes[i]);
    return out;
  }
  if (bytes[0] == 16) {
    std::size_t units = (bytes.size() - 1) / 2;
    auto unit = [&](std::size_t k) { return char32_t(*field.u16be(1 + 2 * k)); };
    for (std::size_t k = 0; k < units; ++k) {
      char32_t u = unit(k);
      if (isHigh(u) && k + 1 < units && isLow(unit(k + 1))) {
        appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
        ++k;
      } else {
        appendUTF8(out, isHigh(u) || isLow(u) ? kReplacement : u);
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
