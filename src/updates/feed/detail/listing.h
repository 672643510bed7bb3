// The contents API listing of a package folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace olvenk::feed::detail {

// The names of the version folders in a listing: a JSON array of objects with "name" and
// "type"; entries of type "dir" whose name begins with a digit 0-9, in listing order.
// Fails when the text is not such an array (a null element is skipped; a name or type that
// is not a string fails).
Result<std::vector<std::string>> VersionFolders(std::string_view json);

}  // namespace olvenk::feed::detail
