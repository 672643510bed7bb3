// URL pieces of a request target: percent-decoding, query values and path cleaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace olvenk::http {

// Percent-decoding is olvenk::PercentDecode (base/strings.h): nullopt when an escape is
// malformed ("%zz", a lone "%" at the end); with plusIsSpace '+' becomes a space.
using olvenk::PercentDecode;
// Escapes every byte outside the unreserved set and '/' (for building Location headers).
std::string PathEscape(std::string_view s);

// "a=1&b=x+y&a=2" as (name, value) pairs in order, both decoded. Pairs that do not decode
// are skipped; "a" alone is ("a", "").
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// The shortest path equal to p after resolving "." and ".." segments and repeated slashes,
// always starting with "/"; a trailing slash of p is kept (except for a path that cleans to "/").
// ".." at the root stays at the root.
std::string CleanPath(std::string_view p);

}  // namespace olvenk::http
