// SafeName: a file name from outside made safe to use as one path component and inside a
// command line run through cmd.exe.
#pragma once

#include <string>
#include <string_view>

namespace olvenk::agentlib {

// The content store's rule, kept the same on the machine: only the last element after "/" or
// "\" (and without a drive prefix such as "C:") counts; every run of characters other than
// letters, digits and ". _ ( ) + -" and space becomes one "_"; dots and spaces at either end go;
// nothing left gives "file"; more than 120 bytes are cut, keeping the extension. On top of it, a
// Windows device name ("CON", "nul.txt", "COM1.msi") gets a leading "_", since Windows would open
// the device instead of a file.
std::string SafeName(std::string_view name);

}  // namespace olvenk::agentlib
