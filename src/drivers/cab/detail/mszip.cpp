// MSZIP blocks through zlib's raw inflate with a preset dictionary.
#include "drivers/cab/detail/mszip.h"

#include <algorithm>

#include <zlib.h>

#include "drivers/cab/limits.h"
#include "drivers/cab/messages.h"

namespace olvenk::cab::detail {

// Inflates MSZIP blocks one at a time through a single zlib stream, which Stream sets up once and
// releases when destroyed. Decode resets it for each block and presets the tail of the output so
// far as dictionary, so a folder's blocks must come in order and with the same output string. New
// bytes are written straight into the grown string, which shrinks back if the block fails.
struct MSZIPDecoder::Stream {
  z_stream z{};
  bool ready = false;
  Stream() { ready = inflateInit2(&z, -15) == Z_OK; }  // -15: raw deflate, 32 KiB window
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

MSZIPDecoder::MSZIPDecoder() : z_(std::make_unique<Stream>()) {}
// Defined here because unique_ptr can delete a Stream only where that type is complete.
MSZIPDecoder::~MSZIPDecoder() = default;

Status MSZIPDecoder::Decode(Bytes block, std::size_t uncompressed, std::string& out) {
  if (!HasSignature(block)) return Fail(msg::kBadMSZIP);
  if (!z_->ready) return Fail(msg::kInflateInit);
  z_stream& z = z_->z;
  // The reset also drops the window of the previous block, so the dictionary has to be set again
  // after it.
  if (inflateReset(&z) != Z_OK) return Fail(msg::kInflateInit);
  std::size_t have = out.size();
  std::size_t dict = std::min(have, kMSZIPWindow);
  if (dict > 0 && inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + have - dict),
                                       static_cast<uInt>(dict)) != Z_OK) {
    return Fail(msg::kInflateInit);
  }
  // Growing may move the buffer. zlib has already copied the dictionary, and next_out is taken
  // only afterwards.
  out.resize(have + uncompressed);
  z.next_in = const_cast<Bytef*>(block.data() + 2);
  z.avail_in = static_cast<uInt>(block.size() - 2);
  z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
  z.avail_out = static_cast<uInt>(uncompressed);
  int rc = inflate(&z, Z_SYNC_FLUSH);
  // Exactly `uncompressed` bytes count: whatever the stream holds beyond them is ignored.
  if (z.avail_out == 0 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR)) return {};
  std::string cause = rc == Z_DATA_ERROR  ? (z.msg ? z.msg : msg::kCorruptDeflate)
                      : rc == Z_MEM_ERROR ? msg::kOutOfMemory
                                          : msg::kUnexpectedEOF;
  out.resize(have);
  return Fail(std::move(cause));
}

}  // namespace olvenk::cab::detail
