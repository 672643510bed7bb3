// RunTool: runs one of the host's service tools and turns its failure into the system's message.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace olvenk::svc::detail {

// Runs argv[0] (found in PATH) with the remaining arguments as they are, never through a shell,
// and returns standard output and error together, trimmed. A program that cannot be started,
// ends with a non-zero status or overruns the tool time limit fails with "%s %s: %v: %s"
// (program, arguments joined by spaces, cause such as "exit status 5", output).
Result<std::string> RunTool(const std::vector<std::string>& argv);

// "%s %s: %v: %s" for argv.
Error ToolError(const std::vector<std::string>& argv, const std::string& cause, const std::string& output);

// A file-system failure as "context: reason" (reason with a lower-case first letter).
Error FileError(const std::string& context, const std::error_code& ec);

// Paths from and to UTF-8 text, the same on every host (a narrow path on Windows would be read in
// the ANSI code page).
std::filesystem::path PathFromUTF8(const std::string& s);
std::string UTF8FromPath(const std::filesystem::path& p);

}  // namespace olvenk::svc::detail
