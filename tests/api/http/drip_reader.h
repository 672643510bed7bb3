// A Reader over a string that hands it out a few bytes per Read, so that delimiters fall across
// every possible edge (shared by the multipart tests and fuzz target).
#pragma once

#include <algorithm>
#include <string>

#include "base/io.h"

namespace olvenk::http::testing {

class DripReader final : public Reader {
 public:
  DripReader(std::string s, std::size_t step) : s_(std::move(s)), step_(step) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    std::size_t n = std::min({step_, buf.size(), s_.size() - pos_});
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t step_, pos_ = 0;
};

}  // namespace olvenk::http::testing
