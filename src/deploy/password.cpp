// GeneratePassword: one character from each set, the rest from all, then a shuffle.
#include "deploy/password.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "deploy/limits.h"

namespace olvenk::deploy {
namespace {

// Fills a password and then shuffles it, drawing both from one RandomDraw and returning the first
// error at once. The index into kSets is also the position filled, and the minimum length of 12
// leaves room for all four sets. kAll must hold the same characters as kSets together.
constexpr std::array<std::string_view, 4> kSets = {"ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnpqrstuvwxyz", "23456789",
                                                   "!#%+=?@"};
constexpr std::string_view kAll = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789!#%+=?@";

}  // namespace

Result<std::string> GeneratePassword(std::size_t length, const RandomFill& random) {
  length = std::clamp(length, kMinPassword, kMaxPassword);
  RandomDraw draw(random);
  std::string pw(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    std::string_view set = i < kSets.size() ? kSets[i] : kAll;
    auto k = draw.Below(static_cast<unsigned>(set.size()));
    if (!k) return std::unexpected(k.error());
    pw[i] = set[*k];
  }
  // Without this shuffle the first four positions would always be upper case, lower case, digit
  // and symbol. Position i swaps with one from 0 to i, itself included.
  for (std::size_t i = length - 1; i >= 1; --i) {
    auto j = draw.Below(static_cast<unsigned>(i + 1));
    if (!j) return std::unexpected(j.error());
    std::swap(pw[i], pw[*j]);
  }
  return pw;
}

}  // namespace olvenk::deploy
