// UTF-8 decoding and encoding.
#include "base/utf8.h"

namespace olvenk {

Rune DecodeRune(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = at(i);
  if (lead < 0x80) return {lead, 1, true};
  // Size 1 makes the caller go on at the very next byte, which may start a valid character.
  const Rune bad{0xFFFD, 1, false};
  std::size_t size;
  std::uint32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() - i < size) return bad;
  // Keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  std::uint32_t cp = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // min catches overlong forms the lead does not show: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, size, true};
}

void AppendRune(std::string& out, std::uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead takes the high bits and each later byte six more: U+00E9 becomes C3 A9.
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

std::string UTF8OrLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.valid) {
      out.append(s, i, r.size);
    } else {
      // The original byte is used, not r.cp, which is U+FFFD here.
      AppendRune(out, static_cast<std::uint8_t>(s[i]));
    }
    i += r.size;
  }
  return out;
}

}  // namespace olvenk
