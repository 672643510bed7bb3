// QuoteWindowsArg: one argument written into a Windows command line so the C runtime's parser
// (CommandLineToArgvW) reads it back unchanged; SplitCommandLine: arguments typed by a person.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace olvenk {

// Returns arg as it stands when it is not empty and holds no space, tab, line break or double
// quote; otherwise wrapped in double quotes, each quote escaped with a backslash and the
// backslashes that precede a quote (or the closing quote) doubled. Works on UTF-8: only ASCII
// characters are looked at.
std::string QuoteWindowsArg(std::string_view arg);

// Splits a command line into arguments at spaces and tabs; double quotes group text with its spaces
// and are removed ("" gives an empty argument). An unterminated quote runs to the end.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace olvenk
