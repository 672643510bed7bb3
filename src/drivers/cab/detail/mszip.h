// MSZIP: one raw deflate stream per data block, with the folder's earlier output as history.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace olvenk::cab::detail {

// Decodes the MSZIP blocks of one folder in order. Not copyable; one per folder.
class MSZIPDecoder {
 public:
  MSZIPDecoder();
  ~MSZIPDecoder();
  MSZIPDecoder(const MSZIPDecoder&) = delete;
  MSZIPDecoder& operator=(const MSZIPDecoder&) = delete;

  // True when block begins with the MSZIP signature "CK".
  static bool HasSignature(Bytes block) { return block.size() >= 2 && block[0] == 'C' && block[1] == 'K'; }

  // Appends exactly `uncompressed` bytes decoded from block (signature checked by the caller)
  // to out, with the last 32 KiB of out as the preset dictionary. Fails with the inflate
  // cause: "unexpected EOF" when the stream ends or the data runs out first, zlib's own text
  // for corrupt data. On failure out keeps its earlier bytes.
  Status Decode(Bytes block, std::size_t uncompressed, std::string& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
};

}  // namespace olvenk::cab::detail
