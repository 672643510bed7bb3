// The fallback extraction through 7z and its clean-up of the extracted tree.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"

namespace olvenk::iso::detail {

// The nine paths copied from an installation medium, the install image candidates last.
inline constexpr const char* kMediaPaths[] = {"bootmgr",
                                              "bootmgr.efi",
                                              "boot/bcd",
                                              "boot/boot.sdi",
                                              "efi/microsoft/boot/bcd",
                                              "efi/boot/bootx64.efi",
                                              "sources/boot.wim",
                                              "sources/install.wim",
                                              "sources/install.esd"};

// Runs 7z (an argument vector, never a shell) to extract the nine paths, as far as they
// exist, into dest with names matched regardless of case, lower-cases the names, and returns
// the install image found ("sources/install.wim" first). Fails with "7z extract: <process
// error>: <last output line>", "install image not found after extraction", or "extraction
// cancelled" on a stop request.
Result<std::string> ExtractExternal(const std::string& isoPath, const std::string& dest, std::stop_token stop);

// Renames every path below dir whose base name is not lower case to its lower-case name,
// members before their folders; removes symbolic links (nothing extracted from an image may
// point elsewhere). Failures are ignored.
void NormalizeCase(const std::string& dir);

}  // namespace olvenk::iso::detail
