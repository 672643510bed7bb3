// Variable placeholders ("{{NAME}}") in scripts, installer arguments and office configurations.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace olvenk::deploy {

// Variable name -> value.
using Vars = std::map<std::string, std::string>;

// Replaces "{{NAME}}" by the value of each variable NAME, the placeholder matched ignoring
// (ASCII) case. Text without "{{" comes back unchanged. Variables are applied one after the
// other in name order, so a value that itself holds a placeholder may be expanded further.
// Placeholders of unknown names stay as they are.
std::string ExpandVars(std::string_view text, const Vars& vars);

// Replaces every occurrence of old in text, found ignoring (ASCII) case, by replacement, left to
// right without overlaps. An empty old changes nothing.
std::string replaceFold(std::string_view text, std::string_view old, std::string_view replacement);

}  // namespace olvenk::deploy
