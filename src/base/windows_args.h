// QuoteWindowsArg: one argument written into a Windows command line so the C runtime's parser
// (CommandLineToArgvW) reads it back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace olvenk {

// Returns arg as it stands when it is not empty and holds no space, tab, line break or double
// quote; otherwise wrapped in double quotes, each quote escaped with a backslash and the
// backslashes that precede a quote (or the closing quote) doubled. Works on UTF-8: only ASCII
// characters are looked at.
std::string QuoteWindowsArg(std::string_view arg);

}  // namespace olvenk
