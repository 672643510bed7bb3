// What Windows refuses in typed computer names, and what a naming pattern can give.
#include <gtest/gtest.h>

#include "deploy/computer_name.h"
#include "deploy/name_rules.h"

using namespace olvenk;
using namespace olvenk::deploy;

// Checks the warnings shown for a computer name typed by hand and for a naming pattern, comparing
// whole lists so that wording, order and surplus entries all count. A typed name is judged as it
// stands, while a pattern is judged together with a client code and a sequence number, because
// both change how long its names get. The last test ties the calculated maximum to the names that
// ComputerName really builds from the same inputs.
TEST(NameRules, TypedNames) {
  const std::string digits =
      "This name would be empty or digits only, so it is replaced by \"PC-\" and six random characters.";
  struct Case {
    std::string name;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"  ", {}},
      {"ACME-0042", {}},
      {"acme-0042", {}},  // upper-cased, nothing lost
      {"ACME-LATITUDE54", {}},
      {"1-2", {}},
      {"acme-latitude544", {"ACME-LATITUDE544 is 16 characters long, and Windows keeps only the first 15."}},
      {"ACME_PC.01", {R"(Windows refuses "_" and "." in computer names; they are left out.)"}},
      {"FRONT DESK", {"Windows refuses spaces in computer names; they are left out."}},
      {"-ACME", {R"(A "-" at the start or end of a name is left out.)"}},
      {"12345", {digits}},
      {"!!", {R"(Windows refuses "!" in computer names; they are left out.)", digits}},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedNameWarnings(c.name), c.want) << c.name;
}

// An empty maximum means that some token has no length limit. The sums can be followed by hand:
// "{CLIENT}-{####}" with ACME gives 4 + 1 + 4 = 9, and "{SITE}-{CLIENT}.{#}" with AC gives 0 + 1 +
// 2 + 0 + 1 = 4, since the unknown token and the refused "." add nothing. The empty pattern is
// judged as one that contains {SERIAL}.
TEST(NameRules, PatternLengthsAndWarnings) {
  struct Case {
    std::string pattern, code;
    std::int64_t sequence;
    std::optional<std::size_t> max;
    std::vector<std::string> warnings;
  } cases[] = {
      {"{CLIENT}-{####}", "ACME", 7, 9, {}},
      {"{CLIENT}-{#}", "ACME", 12345, 10, {}},  // the sequence outgrows its one "#"
      {"{CLIENT}-{TYPE}-{MAC}",
       "SMITHS",
       1,
       16,
       {"Names can be up to 16 characters long, and Windows keeps only the first 15."}},
      {"{CLIENT:3}-{SERIAL:6}-{RAND}", "SMITHS", 1, 15, {}},
      {"",
       "ACME",
       1,
       std::nullopt,
       {"Names can be longer than 15 characters: {SERIAL} has no length limit, and Windows keeps only the first 15. "
        "Limit it, as in {SERIAL:6}."}},
      {"{client}_{model}",
       "ACME",
       1,
       std::nullopt,
       {"Names can be longer than 15 characters: {model} has no length limit, and Windows keeps only the first 15. "
        "Limit it, as in {model:6}.",
        R"(Windows refuses "_" in computer names; they are left out.)"}},
      {"{SITE}-{CLIENT}.{#}",
       "AC",
       1,
       4,
       {R"(Windows refuses "." in computer names; they are left out.)",
        "{SITE} is not a naming token and gives nothing."}},
  };
  for (const auto& c : cases) {
    auto r = CheckNamingPattern(c.pattern, c.code, c.sequence);
    EXPECT_EQ(r.maxLength, c.max) << c.pattern;
    EXPECT_EQ(r.warnings, c.warnings) << c.pattern;
  }
}

TEST(NameRules, NoBoundedPatternGivesMoreThanItsMaximum) {
  // The bound is an upper limit of what ComputerName makes on the sample machine before its cut.
  auto fixed = [](std::span<std::uint8_t> b) {
    // A constant fill makes the random part repeatable, so a failure shows the same name on each
    // run.
    for (auto& x : b) x = 7;
    return Status{};
  };
  for (std::string pattern : {"{CLIENT}-{####}", "{CLIENT:3}{SERIAL:4}{MODEL:2}-{MAC}", "X{TYPE}{RAND}{##}"}) {
    auto r = CheckNamingPattern(pattern, "ACME", 42);
    // Stops here when there is no maximum, because it is dereferenced below.
    ASSERT_TRUE(r.maxLength) << pattern;
    // The code and sequence must match those given to CheckNamingPattern, or the bound would
    // belong to other names.
    auto name = ComputerName(pattern, SampleMachine("ACME", 42), fixed);
    ASSERT_TRUE(name) << pattern;
    EXPECT_LE(name->size(), *r.maxLength) << pattern;
  }
}
