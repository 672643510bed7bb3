// ThrottledWriter: the pace of a bandwidth-limited transfer (how long to wait after each piece).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::http {

// Keeps a transfer at bytesPerSec on average from its first byte: after each piece the sender
// waits until sent / bytesPerSec seconds have passed since start. The limit is per transfer.
// Holds no clock: the caller passes the times, so the frame can wait on a timer.
class ThrottledWriter {
 public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSec 0 means unlimited (Wrote never asks to wait).
  ThrottledWriter(std::uint64_t bytesPerSec, Clock::time_point start) : bytesPerSec_(bytesPerSec), start_(start) {}

  // Counts n more bytes sent and returns how long to wait, at now, before sending more
  // (zero when the transfer is on or behind schedule).
  std::chrono::nanoseconds Wrote(std::uint64_t n, Clock::time_point now);
  // The size of the next piece: a twentieth of a second's worth, between 1 KiB and 64 KiB;
  // max when unlimited.
  std::size_t PieceSize(std::size_t max) const;

  std::uint64_t BytesPerSec() const { return bytesPerSec_; }
  std::uint64_t Sent() const { return sent_; }

 private:
  std::uint64_t bytesPerSec_;
  std::uint64_t sent_ = 0;
  Clock::time_point start_;
};

}  // namespace olvenk::http
