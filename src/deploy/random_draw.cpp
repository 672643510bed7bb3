// RandomDraw: chunked reads from the source and rejection of biased bytes.
#include "deploy/random_draw.h"

#include <cassert>

#include "deploy/messages.h"

namespace olvenk::deploy {

RandomDraw::~RandomDraw() {
  // The bytes that made a password should not outlive the draw.
  volatile std::uint8_t* p = buf_.data();
  for (std::size_t i = 0; i < buf_.size(); ++i) p[i] = 0;
}

Result<std::uint8_t> RandomDraw::next() {
  if (pos_ == buf_.size()) {
    if (!fill_) return Fail(Error::Wrap(msg::kRandomFailed, Error("no random source")));
    if (auto st = fill_(buf_); !st) return Wrapf(st.error(), "{}", msg::kRandomFailed);
    pos_ = 0;
  }
  return buf_[pos_++];
}

Result<unsigned> RandomDraw::Below(unsigned n) {
  assert(n >= 1 && n <= 256 && "RandomDraw::Below takes 1 to 256");
  const unsigned limit = 256 - 256 % n;
  for (std::size_t tries = 0; tries < kMaxRejected; ++tries) {
    auto b = next();
    if (!b) return std::unexpected(b.error());
    if (*b < limit) return *b % n;
  }
  return Fail(Error::Wrap(msg::kRandomFailed, Error("no usable bytes")));
}

}  // namespace olvenk::deploy
