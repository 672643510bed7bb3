// Generated passwords: length, required character sets and an even spread of characters.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "deploy/password.h"
#include "records.h"

using namespace olvenk;
using namespace olvenk::deploy;
using namespace olvenk::deploy::testing;

namespace {

const std::array<std::string, 4> kSets = {"ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnpqrstuvwxyz", "23456789",
                                          "!#%+=?@"};

int setOf(char c) {
  for (int i = 0; i < 4; ++i) {
    if (kSets[i].find(c) != std::string::npos) return i;
  }
  return -1;
}

}  // namespace

TEST(GeneratePassword, LengthAndEverySet) {
  auto random = SeededRandom(11);
  const std::vector<std::pair<std::size_t, std::size_t>> lengths = {{0, 12},  {8, 12},    {12, 12},     {16, 16},
                                                                    {40, 40}, {256, 256}, {100000, 256}};
  for (const auto& [asked, want] : lengths) {
    for (int round = 0; round < 200; ++round) {
      auto pw = GeneratePassword(asked, random);
      ASSERT_TRUE(pw) << pw.error().Message();
      ASSERT_EQ(pw->size(), want) << asked;
      std::array<int, 4> seen{};
      for (char c : *pw) {
        int s = setOf(c);
        ASSERT_GE(s, 0) << "unexpected character in " << *pw;
        seen[s]++;
      }
      for (int s = 0; s < 4; ++s) ASSERT_GT(seen[s], 0) << "no character of set " << s << " in " << *pw;
    }
  }
}

TEST(GeneratePassword, CharactersAndPositionsAreEvenlySpread) {
  auto random = SeededRandom(5);
  const int draws = 40000;
  const std::size_t len = 16;
  std::map<char, int> counts;
  std::array<int, 4> firstSet{};
  for (int i = 0; i < draws; ++i) {
    auto pw = GeneratePassword(len, random);
    ASSERT_TRUE(pw);
    for (char c : *pw) counts[c]++;
    firstSet[setOf((*pw)[0])]++;
  }
  // Within a set every character is equally likely: a biased draw (byte modulo 63 favours the
  // first four characters by a quarter) shows here.
  for (const auto& set : kSets) {
    double total = 0;
    for (char c : set) total += counts[c];
    const double mean = total / static_cast<double>(set.size());
    for (char c : set) EXPECT_NEAR(counts[c], mean, mean * 0.05) << c;
  }
  // After the shuffle the first character is any of the 16 drawn ones: the required one of
  // its set with chance 1/16, else one of the twelve free draws.
  for (int s = 0; s < 4; ++s) {
    const double want = 1.0 / 16 + 12.0 / 16 * static_cast<double>(kSets[s].size()) / 63;
    EXPECT_NEAR(firstSet[s] / static_cast<double>(draws), want, 0.015) << "set " << s;
  }
}

TEST(GeneratePassword, BrokenSourceGivesNoPassword) {
  auto pw = GeneratePassword(16, BrokenRandom());
  ASSERT_FALSE(pw);
  EXPECT_EQ(pw.error().Message(), "random source: device gone");

  // A source stuck on one byte that is always rejected is reported, not looped on forever.
  RandomFill stuck = [](std::span<std::uint8_t> b) -> Status {
    std::fill(b.begin(), b.end(), 0xFF);
    return {};
  };
  auto stuckPw = GeneratePassword(16, stuck);
  ASSERT_FALSE(stuckPw);
  EXPECT_EQ(stuckPw.error().Message(), "random source: no usable bytes");
}
