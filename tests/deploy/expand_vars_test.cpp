// Variable expansion and the case-insensitive replace under it.
#include <gtest/gtest.h>

#include "deploy/expand_vars.h"

using namespace olvenk::deploy;

TEST(ExpandVars, Placeholders) {
  // The & in SITE shows that values go in as they are, without escaping.
  const Vars vars = {{"COMPUTERNAME", "ACME-042"}, {"SERIAL", "5CG1"}, {"SITE", "Main St & 5th"}, {"EMPTY", ""}};
  struct Case {
    std::string text;
    std::string want;
  };
  // Only the exact form {{NAME}} counts, so inner spaces or single braces leave the text alone. In
  // {{{SERIAL}}} the inner pairs are used and one brace stays on each side.
  const std::vector<Case> cases = {
      {"/qn NAME={{COMPUTERNAME}}", "/qn NAME=ACME-042"},
      {"{{computername}} {{ComputerName}}", "ACME-042 ACME-042"},
      {"{{SERIAL}}{{SERIAL}}", "5CG15CG1"},
      {"{{SITE}}", "Main St & 5th"},
      {"x{{EMPTY}}y", "xy"},
      {"{{UNKNOWN}} stays", "{{UNKNOWN}} stays"},
      {"{COMPUTERNAME} {{ COMPUTERNAME }}", "{COMPUTERNAME} {{ COMPUTERNAME }}"},
      {"{{{SERIAL}}}", "{5CG1}"},
      {"no placeholders at all", "no placeholders at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVars(c.text, vars), c.want) << c.text;
}

TEST(ReplaceFold, Cases) {
  struct Case {
    std::string text, old, replacement, want;
  };
  // The search goes on behind each replacement. Otherwise "." to ".." would find its own output
  // and never end. An empty search text changes nothing.
  const std::vector<Case> cases = {
      {"aXbxc", "x", "-", "a-b-c"},
      {"HelloHELLOhello", "hello", "hi", "hihihi"},
      {"aaaa", "aa", "b", "bb"},
      {"abc", "", "z", "abc"},
      {"abc", "abcd", "z", "abc"},
      {"a.b", ".", "..", "a..b"},
      {"caf\xC3\xA9 CAF\xC3\x89", "caf\xC3\xA9", "x", "x CAF\xC3\x89"},  // ASCII case only
  };
  for (const auto& c : cases) EXPECT_EQ(replaceFold(c.text, c.old, c.replacement), c.want) << c.text;
}
