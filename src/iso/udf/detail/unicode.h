// Text helpers of the UDF reader: file identifiers (d-strings) to UTF-8, and case-folded
// comparison of names.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace olvenk::udf::detail {

// A file identifier as UTF-8, by its first byte (the compression identifier): 8 means one
// byte per character (U+0000-U+00FF), 16 big-endian UTF-16 with surrogate pairs (an odd
// trailing byte is dropped, unpaired surrogates become U+FFFD); any other first byte leaves
// the whole field, first byte included, as it stands. Empty input gives an empty name.
std::string DecodeDString(ByteView field);

// True when a and b are equal under simple case folding of ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters. Bytes that are not valid UTF-8 compare as
// themselves.
bool EqualFoldName(std::string_view a, std::string_view b);

}  // namespace olvenk::udf::detail
