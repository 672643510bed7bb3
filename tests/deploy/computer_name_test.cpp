// Computer names: tokens, cleaning, the 15-character cut and the random fallback.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "deploy/computer_name.h"
#include "records.h"

using namespace olvenk;
using namespace olvenk::deploy;
using namespace olvenk::deploy::testing;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// An empty string passes too, so callers compare the length first.
bool fromAlphabet(std::string_view s) { return s.find_first_not_of(kAlphabet) == std::string_view::npos; }

}  // namespace

TEST(ComputerName, Patterns) {
  struct Case {
    std::string pattern;
    NameValues values;
    std::string want;
  };
  const NameValues acme{.ClientCode = "ACME",
                        .Serial = "5CG1234XYZ",
                        .Model = "Latitude 5440",
                        .MAC = "00:1a:2b:3c:4d:5e",
                        .Chassis = "laptop",
                        .Sequence = 42};
  // Works on a copy, so one row's change never reaches the next row.
  auto with = [&](auto change) {
    NameValues v = acme;
    change(v);
    return v;
  };
  // A length keeps the end of the cleaned value: "Latitude 5440" becomes LATITUDE5440, and
  // {MODEL:6} leaves DE5440. A length of 0, or one too large for a number, keeps the whole value.
  // The count of # is a minimum width: 42 gives 00042, while 123456 keeps all six digits.
  // ACME-LATITUDE5440 has 17 characters and loses the last two. Unknown tokens vanish, but
  // malformed ones lose only their braces and signs, so "{CLIENT" leaves CLIENT.
  const std::vector<Case> cases = {
      {"{CLIENT}-{#####}", acme, "ACME-00042"},
      {"{CLIENT}-{#####}", with([](NameValues& v) { v.Sequence = 123456; }), "ACME-123456"},
      {"{client}-{serial:4}", acme, "ACME-4XYZ"},
      {"{Client}-{SERIAL:0}", acme, "ACME-5CG1234XYZ"},
      {"{SERIAL:99999999999999999999999}", acme, "5CG1234XYZ"},
      {"{CLIENT}-{MODEL}", acme, "ACME-LATITUDE54"},
      {"{MODEL:6}", acme, "DE5440"},
      {"{MAC}", acme, "3C4D5E"},
      {"{TYPE}-{SERIAL}", acme, "LT-5CG1234XYZ"},
      {"{TYPE}", with([](NameValues& v) { v.Chassis = "Laptop"; }), "DT"},
      {"{TYPE}", with([](NameValues& v) { v.Chassis = "desktop"; }), "DT"},
      {"{CLIENT}-{SITE}-{SERIAL}", acme, "ACME-5CG1234XYZ"},
      {"{{SITE}}X", acme, "X"},
      {"", acme, "ACME-5CG1234XYZ"},
      {"   ", acme, "ACME-5CG1234XYZ"},
      // Cleaning: the code loses what a name cannot hold; separators collapse and are trimmed.
      {"{CLIENT}", with([](NameValues& v) { v.ClientCode = "A.C M/E_1"; }), "ACME1"},
      {"--{CLIENT}---{SERIAL}--", acme, "ACME-5CG1234XYZ"},
      {"{CLIENT}-{", acme, "ACME"},
      {"{CLIENT:}x", acme, "CLIENTX"},
      {"{CLIENT", acme, "CLIENT"},
      {"a{#}b{##x}", acme, "A42BX"},
      // The cut to 15 characters loses a "-" left at the end: 14 remain.
      {"ABCDEFGHIJKLMN-{SERIAL}", acme, "ABCDEFGHIJKLMN"},
      {"pc 01 ñ", {}, "PC01"},
  };
  for (const auto& c : cases) {
    // The failing source proves that none of these patterns draws random characters: a draw would
    // return an error here.
    auto name = ComputerName(c.pattern, c.values, BrokenRandom());
    ASSERT_TRUE(name) << c.pattern << ": " << name.error().Message();
    EXPECT_EQ(*name, c.want) << c.pattern;
    EXPECT_LE(name->size(), 15u);
  }
}

TEST(ComputerName, RandomPartsAndFallback) {
  // The fixed seed makes the run repeatable.
  auto random = SeededRandom(7);
  struct Case {
    std::string pattern;
    NameValues values;
    std::string prefix;
    std::size_t randomChars;
  };
  const std::vector<Case> cases = {
      {"", {}, "PC-", 6},                      // no code, no serial
      {"12345", {}, "PC-", 6},                 // digits only
      {"{#####}", {.Sequence = 7}, "PC-", 6},  // digits only after expansion
      {"-{SITE}-", {}, "PC-", 6},              // nothing left
      {"{CLIENT}-{RAND}", {.ClientCode = "ACME"}, "ACME-", 4},
  };
  for (const auto& c : cases) {
    auto name = ComputerName(c.pattern, c.values, random);
    ASSERT_TRUE(name) << c.pattern;
    // The exact length is checked before substr, so the rest is known to be the random part: "PC-"
    // and 6 characters make 9.
    ASSERT_EQ(name->size(), c.prefix.size() + c.randomChars) << *name;
    EXPECT_TRUE(name->starts_with(c.prefix)) << *name;
    EXPECT_TRUE(fromAlphabet(name->substr(c.prefix.size()))) << *name;
  }

  // The random parts differ between calls.
  std::set<std::string> names;
  // Six characters out of 32 give about a billion names, so a repeat within 20 points to a source
  // that does not move on.
  for (int i = 0; i < 20; ++i) names.insert(*ComputerName("", {}, random));
  EXPECT_EQ(names.size(), 20u);

  // A random source that fails gives an error, never a predictable name.
  auto broken = ComputerName("{CLIENT}-{RAND}", {.ClientCode = "ACME"}, BrokenRandom());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "random source: device gone");
  // The fallback name needs randomness as well and fails in the same way.
  EXPECT_FALSE(ComputerName("", {}, BrokenRandom()));
  // Without a need for randomness the source is not touched.
  EXPECT_EQ(ComputerName("x", {}, RandomFill{}).value_or("?"), "X");
}

TEST(RandomAlnum, UsesEveryCharacterOfTheAlphabetEvenly) {
  auto s = randomAlnum(32 * 2000, SeededRandom(3));
  ASSERT_TRUE(s);
  std::map<char, int> counts;
  for (char c : *s) counts[c]++;
  // A character that is never drawn has no entry in the map, so the loop below would miss it
  // without this check.
  ASSERT_EQ(counts.size(), kAlphabet.size());
  for (const auto& [c, n] : counts) {
    // 64000 draws over 32 characters average 2000 each with a standard deviation of about 44, so
    // 250 leaves ample room for chance but still catches a clear bias.
    EXPECT_NEAR(n, 2000, 250) << c;
  }
}
