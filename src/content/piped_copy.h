// PipedCopy: a stream copied to its destination with reading, hashing and writing overlapped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace olvenk::content {

struct Copied {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex of the bytes, when asked for
};

// Copies what r delivers to write, in pieces of about a megabyte. The calling thread reads
// while one thread hashes (when hash is true) and another writes, so the three overlap and the
// slowest of them sets the pace; at most a few pieces are held at once. With limit > 0 at most
// limit + 1 bytes are read and more than limit fails with "file is larger than the %d MB
// limit". A read or write error stops the copy and is returned (a read error first); what was
// written stays for the caller to remove.
Result<Copied> PipedCopy(Reader& r, const std::function<Status(std::string_view)>& write, std::uint64_t limit,
                         bool hash);

}  // namespace olvenk::content
