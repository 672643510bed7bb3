// Naming patterns: token scanning, cleaning and the random fallback.
#include "deploy/computer_name.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "deploy/detail/naming_tokens.h"
#include "deploy/limits.h"

namespace olvenk::deploy {
namespace {

using detail::IsDigit;
using detail::IsNameChar;
using detail::Token;

// Expands a pattern from left to right, then cleans the result as a whole. ComputerName finds the
// tokens, tokenValue supplies their text, and the characters between them are copied through, so
// upper-casing, dash handling and the length limit apply to both alike. Randomness is drawn only
// for {RAND} and the fallback name, and a failing source ends the call. ClientCodeFromName takes
// the same path with a one-token pattern.
constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::string_view kDefaultPattern = "{CLIENT}-{SERIAL}";

// Only A-Z, a-z, 0-9 and "-".
std::string clean(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (IsNameChar(c)) out.push_back(c);
  }
  return out;
}

std::string lastN(std::string s, std::size_t n) {
  // An n of 0 means no limit; "ABC12345" with 4 gives "2345".
  if (n > 0 && s.size() > n) s.erase(0, s.size() - n);
  return s;
}

Result<std::string> tokenValue(const Token& t, const NameValues& v, const RandomFill& random) {
  // The number of "#" is a minimum width: with three, 7 becomes "007" and 1234 stays "1234".
  if (t.hashes > 0) return fmt::format("{:0{}d}", v.Sequence, t.hashes);
  if (EqualFold(t.name, "CLIENT")) return lastN(clean(v.ClientCode), t.keep);
  if (EqualFold(t.name, "SERIAL")) return lastN(clean(v.Serial), t.keep);
  if (EqualFold(t.name, "MODEL")) return lastN(clean(ReplaceAll(v.Model, " ", "")), t.keep);
  if (EqualFold(t.name, "MAC")) return lastN(ToUpper(clean(v.MAC)), 6);
  if (EqualFold(t.name, "TYPE")) return std::string(v.Chassis == "laptop" ? "LT" : "DT");
  if (EqualFold(t.name, "RAND")) return randomAlnum(kRandToken, random);
  return std::string();
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> randomAlnum(std::size_t n, const RandomFill& random) {
  RandomDraw draw(random);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto k = draw.Below(kAlphabet.size());
    if (!k) return std::unexpected(k.error());
    out.push_back(kAlphabet[*k]);
  }
  return out;
}

Result<std::string> ComputerName(std::string_view pattern, const NameValues& values, const RandomFill& random) {
  if (TrimSpace(pattern).empty()) pattern = kDefaultPattern;

  std::string expanded;
  for (std::size_t i = 0; i < pattern.size();) {
    Token t = pattern[i] == '{' ? detail::ScanToken(pattern.substr(i)) : Token{};
    // Length 0 means no token starts here. The character is copied and i moves on by one; a stray
    // "{" is dropped later by clean.
    if (t.length == 0) {
      expanded.push_back(pattern[i++]);
      continue;
    }
    auto v = tokenValue(t, values, random);
    if (!v) return std::unexpected(v.error());
    expanded += *v;
    i += t.length;
  }

  std::string name = ToUpper(clean(expanded));
  // With client "Acme" and no serial, the default pattern gives "ACME-", which becomes "ACME"
  // here.
  name = std::string(Trim(name, "-"));
  while (Contains(name, "--")) name = ReplaceAll(name, "--", "-");
  if (name.size() > kComputerNameMax) {
    // The cut can expose a dash: "ABCDEFGHIJKLMN-12" shortens to "ABCDEFGHIJKLMN-", hence the
    // second stripping.
    name.resize(kComputerNameMax);
    while (!name.empty() && name.back() == '-') name.pop_back();
  }
  // Windows does not accept a computer name made only of digits.
  if (name.empty() || allDigits(name)) {
    auto suffix = randomAlnum(kFallbackNameRandom, random);
    if (!suffix) return std::unexpected(suffix.error());
    return "PC-" + *suffix;
  }
  return name;
}

Result<std::string> ClientCodeFromName(std::string_view name, const RandomFill& random) {
  std::string compact = ReplaceAll(name, " ", "");
  NameValues v;
  // v only views compact, so that string must outlive the ComputerName call.
  v.ClientCode = compact;
  auto code = ComputerName("{CLIENT}", v, random);
  if (!code) return code;
  // "Nord West GmbH" gives "NORDWE"; the fallback keeps "PC-" and three of its random characters.
  return code->substr(0, 6);
}

}  // namespace olvenk::deploy
