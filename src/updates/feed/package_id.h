// Package IDs of the manifest repository: validity and the folder that holds a package.
#pragma once

#include <string>
#include <string_view>

namespace olvenk::feed {

// True when id looks like Publisher.Package: a letter or digit first, then letters, digits
// and "._+-", with a "." that has at least one character on each side; ".." never.
bool ValidWingetID(std::string_view id);

// The folder of a valid ID below the manifests folder: its first character in lower case,
// "/", then the ID with every "." replaced by "/" (Google.Chrome: g/Google/Chrome).
std::string manifestPath(std::string_view id);

}  // namespace olvenk::feed
