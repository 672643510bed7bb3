// The text operations of the manifest reader: comments, keys, quotes and scalars of one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updates/yaml/value.h"

namespace olvenk::yaml::detail {

// Cuts a trailing comment: the first "#" outside quotes that is not the first character and
// follows a space or tab, with the blanks before it. Quotes toggle without escapes (a double
// quote only outside single quotes and the other way round). Text without one is unchanged.
std::string_view stripComment(std::string_view text);

struct KeyValue {
  std::string key;         // trimmed and unquoted
  std::string_view value;  // trimmed, still raw
};

// Splits "key: value" at the first ":" outside quotes that is followed by a space or ends the
// text. Nothing when there is no such colon or the part before it is blank.
std::optional<KeyValue> splitKey(std::string_view text);

// Removes one level of quoting. "..." is decoded with backslash escapes (\n \t \" \\ \xHH,
// octal \ooo, \uHHHH, \UHHHHHHHH and the other C escapes); when that fails, for instance on
// an unknown escape or a stray inner double quote, the characters between the quotes are
// kept as they are. '...' turns each doubled single quote into one. Anything else, and any
// text of at most one character, is returned unchanged.
std::string unquote(std::string_view text);

// A scalar value: trimmed; "[a, 'b', "c"]" on one line is a list of strings split at every
// comma (no nesting; commas inside quotes split too); anything else is an unquoted string.
Value scalar(std::string_view text);

}  // namespace olvenk::yaml::detail
