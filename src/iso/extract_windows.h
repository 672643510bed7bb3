// ExtractWindows: copies the boot files and the install image out of a Windows installation ISO.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace olvenk::iso {

// Called after every copied chunk with the bytes copied so far over all files and the total
// to copy.
using Progress = std::function<void(std::int64_t copied, std::int64_t total)>;

// Copies "bootmgr", "bootmgr.efi", "boot/bcd", "boot/boot.sdi" (required),
// "efi/microsoft/boot/bcd", "efi/boot/bootx64.efi", "sources/boot.wim" (required) and the
// install image ("sources/install.wim", else "sources/install.esd") from isoPath into dest
// (created when missing; existing files are overwritten), each under its lower-case relative
// path, and returns the install image's relative path with forward slashes.
//
// First through the built-in UDF reader, streaming 4 MiB chunks with progress; when that
// fails, through 7z, which extracts the same nine paths (any that exist) and whose names are
// then lower-cased (no progress). Fails with "could not read the ISO (<built-in error>);
// fallback also failed: <fallback error>", the fallback error keeping its errno. A stop
// request ends either way with "extraction cancelled" (ECANCELED) and no fallback. What was
// written stays; the caller removes dest on failure.
Result<std::string> ExtractWindows(const std::string& isoPath, const std::string& dest, const Progress& progress = {},
                                   std::stop_token stop = {});

}  // namespace olvenk::iso
