// CompareVersions: the order of version texts as packages publish them.
#pragma once

#include <string_view>

namespace olvenk::feed {

// Compares two version texts: -1 when a is lower, 0 when equal, 1 when higher.
// Each text is lower-cased, loses one leading "v" and is cut into fields at every character
// that is neither a letter nor a digit (Unicode classes; letters outside ASCII keep their
// case). Fields are compared from the first; a text that has run out contributes an empty
// field. Two numeric fields (digits 0-9 only) compare by value, read up to just past 2^40;
// numerically equal fields (1 and 01) count as equal. Otherwise an empty field is lower and
// other fields compare as bytes. So 10.0 > 9.9, 1.2 < 1.2.0, 2.0-beta > 2.0, v1.0 == 1.0 and
// 1.0-RC == 1.0.rc. Never fails; invalid UTF-8 bytes separate fields.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace olvenk::feed
