// The rules shared by the three vendor readers: OS names, hashes, file names, links and
// de-duplication.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/catalog/catalog.h"

namespace olvenk::catalog::detail {

// "win11" when the lower-cased text holds 11 as a number of its own (not inside a longer run
// of digits, so the release 1511 is not Windows 11), else "win10" for 10 likewise, else "".
std::string NormOS(std::string_view text);

// The trimmed value lower-cased when it is 64 hex digits, else "".
std::string ValidSHA256(std::string_view value);

// The last "/" segment of a link or path, without a query or fragment.
std::string FileNameOf(std::string_view link);

// The text as an https link: "ftp://" and "http://" (any case) become "https://"; "" for
// any other scheme or no scheme at all (such a row is not used).
std::string HTTPSLink(std::string_view link);

// A decimal size; 0 when it is not a non-negative number.
std::int64_t ParseSize(std::string_view text);

// The first text of the form two digits, "H", digit (such as 22H2), or "".
std::string ReleaseOf(std::string_view text);

// Version order: the texts split into alternating runs of non-digits and digits; non-digit
// runs compare as bytes, digit runs as numbers (so 8.00 < 15.0 and A09 < A10); texts equal
// that way (08 and 8) compare as bytes.
bool VersionLess(std::string_view a, std::string_view b);

// One entry per Key: a later entry replaces the kept one when its OSRelease is greater (byte
// order: 1909 < 20H2 < 21H1), or equal with a greater Version (VersionLess). The survivors
// sorted by Model, then Key.
std::vector<Entry> Dedupe(std::vector<Entry> entries);

}  // namespace olvenk::catalog::detail
