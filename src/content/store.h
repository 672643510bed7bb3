// Store: content-addressed blobs (SHA-256 names) under the content folder, and the two path
// guards for names and relative paths taken from outside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace olvenk::content {

struct PutResult {
  std::string sha256;  // lower-case hex digest: the blob's name
  std::uint64_t size = 0;
};

class Store {
 public:
  Store() = default;
  explicit Store(std::string root) : Root(std::move(root)) {}

  // Root/store/<h[0:2]>/<h> when h is 64 lower-case hex digits, else "invalid content hash".
  Result<std::string> BlobPath(std::string_view h) const;
  // Streams r into a blob, hashing while writing. expected (any case) must match when given;
  // limit > 0 refuses inputs over limit bytes after reading at most limit + 1. Nothing is
  // stored on any failure; the temporary file in Root/uploads is always removed.
  Result<PutResult> Put(Reader& r, std::string_view expected, std::uint64_t limit) const;
  Status Remove(std::string_view h) const;
  // Bytes of regular files under "store", "isos", "images" and "boot"; unreadable parts count 0.
  std::map<std::string, std::uint64_t> Usage() const;

  std::string Root;
};

// A file name safe to create: the last path element, unsafe runs replaced by "_", dots and
// spaces trimmed, "file" when empty, at most 120 bytes keeping the extension.
std::string SafeName(std::string_view name);
// rel resolved inside dir (".." cannot climb out), or "path escapes content directory".
Result<std::string> Within(std::string_view dir, std::string_view rel);

}  // namespace olvenk::content
