// RandomDraw: unbiased small random numbers from a random source the caller supplies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "deploy/limits.h"

namespace olvenk::deploy {

// Fills the span with random bytes; fails when the source fails. The application passes the
// kernel's source (platform::RandomBytes has this shape); tests may pass a seeded one.
using RandomFill = std::function<Status(std::span<std::uint8_t>)>;

// Draws numbers below n from a RandomFill without modulo bias: a byte at or above the largest
// multiple of n is dropped and another drawn. For n a power of two that is just the low bits
// of each byte. Bytes are fetched from the source in chunks of kRandomChunk.
class RandomDraw {
 public:
  explicit RandomDraw(const RandomFill& fill) : fill_(fill) {}
  ~RandomDraw();
  RandomDraw(const RandomDraw&) = delete;
  RandomDraw& operator=(const RandomDraw&) = delete;

  // A number in [0, n) for n from 1 to 256. Fails with "random source: <cause>" when the
  // source fails or is not set.
  Result<unsigned> Below(unsigned n);

 private:
  Result<std::uint8_t> next();

  const RandomFill& fill_;
  std::array<std::uint8_t, kRandomChunk> buf_{};
  std::size_t pos_ = kRandomChunk;
};

}  // namespace olvenk::deploy
