// ThrottledWriter: pacing arithmetic.
#include "api/http/throttled_writer.h"

#include <algorithm>

#include "api/http/limits.h"

namespace olvenk::http {

std::chrono::nanoseconds ThrottledWriter::Wrote(std::uint64_t n, Clock::time_point now) {
  sent_ += n;
  if (bytesPerSec_ == 0) return std::chrono::nanoseconds(0);
  // sent / rate seconds, to the nanosecond, in floating point so large counts do not overflow.
  auto due = std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<long double>(sent_) * 1e9L / static_cast<long double>(bytesPerSec_)));
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
  return due > elapsed ? due - elapsed : std::chrono::nanoseconds(0);
}

std::size_t ThrottledWriter::PieceSize(std::size_t max) const {
  if (bytesPerSec_ == 0) return max;
  auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytesPerSec_ / 20, max));
  return std::clamp(piece, std::min(limits::kPacedChunkMin, max), std::min(limits::kPacedChunkMax, max));
}

}  // namespace olvenk::http
