// AddToBootImage: a copy of a WIM file whose boot image holds more files, written through wimlib.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::wimedit {

// A file for the image: its path from the image's root with '/' between the parts
// ("Windows/System32/winpeshl.ini"), and its bytes.
struct NewFile {
  std::string path;
  std::string_view data;
};

// The image a boot manager starts from a WIM of count images with the header's boot index: that
// index, or with none marked image 2 (Windows Setup in Microsoft's boot.wim), or the only one.
int BootImageIndex(int count, int bootIndex);

// Writes dest as a copy of the WIM source whose boot image (BootImageIndex) also holds files,
// each replacing a file of the same path (compared without regard to letter case, as Windows
// does), with the folders it needs. The other images, the rest of that image, the GUID and the
// boot index are carried over as stored. dest appears whole or not at all: the copy is written
// beside it and renamed over it, and a failure leaves an existing dest as it was. Returns the
// index of the image that received the files. Fails with wimlib's reason ("open <source>: ...",
// "add <path> to image <n> of <source>: ...", "write <dest>: ...") or "cancelled" when stop is
// requested while writing.
Result<int> AddToBootImage(const std::string& source, const std::string& dest, std::span<const NewFile> files,
                           std::stop_token stop = {});

}  // namespace olvenk::wimedit
