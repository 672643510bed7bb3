// UTF-8: decoding one character at a time (invalid bytes never stop the walk) and encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvenk {

struct Rune {
  std::uint32_t cp = 0;  // the code point; U+FFFD for an invalid sequence
  std::size_t size = 1;  // bytes taken: the sequence's length, or 1 for an invalid byte
  bool valid = false;
};

// The character starting at s[i] (i < s.size()). Overlong forms, surrogates, values past
// U+10FFFF and cut sequences are invalid and take one byte, so decoding always moves on.
Rune DecodeRune(std::string_view s, std::size_t i);
// Appends cp in UTF-8 (values past U+10FFFF and surrogates as U+FFFD).
void AppendRune(std::string& out, std::uint32_t cp);
// s when it is valid UTF-8; otherwise every byte outside a valid sequence is read as Latin-1
// (byte value = code point), so the result is valid UTF-8 and the same bytes always give the
// same text.
std::string UTF8OrLatin1(std::string_view s);

}  // namespace olvenk
