// Whole files on the machine, read and written in one piece.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::agentlib {

// The file's bytes, or none when it cannot be opened.
std::optional<std::string> ReadWhole(const std::filesystem::path& p);
// Replaces the file with data; fails with "write %s: the file could not be written".
Status WriteWhole(const std::filesystem::path& p, std::string_view data);

}  // namespace olvenk::agentlib
