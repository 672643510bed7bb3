// SafeFileName: a file name taken from outside made safe to use as one path component; and
// ReplaceUnsafeRuns, the character rule it applies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olvenk {

// Only the last element after "/" or "\" counts (without a drive prefix such as "C:"); every
// run of characters other than letters, digits, ". _ ( ) + -" and space becomes one "_"; dots
// and spaces at either end go; nothing left gives "file"; a name longer than maxBytes is cut,
// keeping its extension (an extension that does not fit leaves a plain cut).
std::string SafeFileName(std::string_view name, std::size_t maxBytes);

// Every run of characters other than letters, digits, ". _ ( ) + -" and space becomes one "_".
std::string ReplaceUnsafeRuns(std::string_view s);

}  // namespace olvenk
