// PipedCopy: bytes and digest as a plain copy gives them, the limit, and failures on either side.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "content/piped_copy.h"
#include "platform/process.h"

using namespace olvenk;

namespace {

// Hands out a string a few bytes per read, failing after failAt bytes when set.
class Source final : public Reader {
 public:
  Source(std::string s, std::size_t step, std::size_t failAt = SIZE_MAX)
      : s_(std::move(s)), step_(step), failAt_(failAt) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    if (pos_ >= failAt_) return Fail("connection closed");
    std::size_t n = std::min({step_, buf.size(), s_.size() - pos_, failAt_ - pos_});
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string s_;
  std::size_t step_, failAt_, pos_ = 0;
};

std::string sha256sum(const std::string& data) {
  platform::ProcessOptions o;
  o.stdinData = data;
  auto r = platform::RunProcess({"sha256sum"}, o);
  return r ? r->out.substr(0, 64) : "";
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

}  // namespace

TEST(PipedCopy, SameBytesAndDigestInAnyPieces) {
  struct Case {
    std::size_t size, step;
  };
  // Around the piece size (1 MiB) and across several pieces, in small and large reads.
  for (auto [size, step] : {Case{0, 1}, Case{1, 1}, Case{(1 << 20) - 1, 4096}, Case{(1 << 20) + 1, 1 << 20},
                            Case{(5 << 20) + 7, 65537}, Case{(9 << 20) + 3, 3 << 20}}) {
    SCOPED_TRACE(fmt::format("{} bytes in reads of {}", size, step));
    std::string data = pattern(size), out;
    Source src(data, step);
    auto got = content::PipedCopy(
        src,
        [&](std::string_view piece) -> Status {
          out.append(piece);
          return {};
        },
        0, true);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size, size);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(got->sha256, sha256sum(data));
  }
}

TEST(PipedCopy, LimitAndFailures) {
  auto discard = [](std::string_view) -> Status { return {}; };
  std::string data = pattern(3 << 20);
  // Exactly the limit is copied; one byte more is refused after reading no more than that.
  Source exact(data, 100000);
  auto ok = content::PipedCopy(exact, discard, data.size(), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size, data.size());
  EXPECT_TRUE(ok->sha256.empty());
  Source over(data + "x", 100000);
  auto refused = content::PipedCopy(over, discard, data.size(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "file is larger than the 3 MB limit");
  EXPECT_EQ(over.consumed(), data.size() + 1);

  // A read error is the copy's error.
  Source cut(data, 65536, 2 << 20);
  auto broken = content::PipedCopy(cut, discard, 0, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "connection closed");

  // A write error stops the reading soon after: a few pieces at most are read ahead.
  std::string big = pattern(64 << 20);
  Source full(big, 1 << 20);
  int writes = 0;
  auto diskFull = content::PipedCopy(
      full,
      [&](std::string_view) -> Status {
        if (++writes == 2) return Fail("write /x: No space left on device");
        return {};
      },
      0, true);
  ASSERT_FALSE(diskFull);
  EXPECT_EQ(diskFull.error().Message(), "write /x: No space left on device");
  EXPECT_LT(full.consumed(), std::size_t{16} << 20);
}
