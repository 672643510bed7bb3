// Windows command-line quoting against what the C runtime's parser reads back.
#include "base/windows_args.h"

#include <gtest/gtest.h>

namespace olvenk {
namespace {

TEST(QuoteWindowsArg, ReadsBackUnchanged) {
  const struct {
    std::string arg, want;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\Windows\\System32\\sc.exe", "C:\\Windows\\System32\\sc.exe"},  // backslashes alone mean nothing
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // a trailing backslash would escape the closing quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // a\\"b: both backslashes and the quote escaped
      {"a\\b c", "\"a\\b c\""},                // backslashes inside stay single
      {"Programme für alle", "\"Programme für alle\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.want) << c.arg;
}

}  // namespace
}  // namespace olvenk
