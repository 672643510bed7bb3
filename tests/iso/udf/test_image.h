// Helpers of the UDF tests: an image held in memory as a source, mounting it, reading a file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/io.h"
#include "iso/udf/udf.h"

namespace olvenk::testing::udfimg {

// A source over an image string it owns.
class ImageSource final : public ByteSource {
 public:
  explicit ImageSource(std::string img) : img_(std::move(img)), mem_(img_) {}
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override {
    return mem_.ReadAt(buf, off);
  }
  std::uint64_t Size() const override { return img_.size(); }

 private:
  std::string img_;
  MemorySource mem_;
};

inline Result<udf::UDF> Mount(std::string img) { return udf::NewUDF(std::make_shared<ImageSource>(std::move(img))); }

// All of a file's data; a read error fails the test.
inline std::string ReadAllOf(const udf::File& f) {
  auto data = ReadAll(*f.Data);
  EXPECT_TRUE(data) << data.error().Message();
  return data ? *data : "";
}

// n bytes of a repeating run that starts at seed, so that misplaced bytes show.
inline std::string Pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

}  // namespace olvenk::testing::udfimg
