// Info and Read: the editions stored in the XML metadata of a WIM or ESD file.
#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "model/image.h"

namespace olvenk::wim {

// What a WIM or ESD file says about itself; callers use only Editions.
struct Info {
  int ImageCount = 0;                    // from the header
  int BootIndex = 0;                     // from the header
  std::vector<model::Edition> Editions;  // one per IMAGE element, in document order
};

// Reads the header and the uncompressed XML resource (UTF-16LE, with or without a
// byte-order mark) and maps each IMAGE element of the root to an Edition. Touches only the
// 208-byte header and the XML data, never image data; allocates at most what the source
// holds. Fails with "read WIM header: <cause>" (a source under 208 bytes included), with the
// header's field errors (see ParseHeader: "not a WIM or ESD file: magic <hex>", "WIM header:
// image count 0", "compressed XML data is not supported", "WIM XML data is missing or too
// large", ...), "read WIM XML: <cause>", "WIM XML: byte-order mark <hex>, expected fffe
// (UTF-16LE)", "WIM XML: the data begins with bytes <hex>, not with UTF-16LE text", "parse
// WIM XML: <cause>", or "WIM XML: the header counts <n> images, the XML data lists <m>".
// XML data cut short by the end of the source reads as if the rest were zero.
Result<Info> Read(const ByteSource& src);

}  // namespace olvenk::wim
