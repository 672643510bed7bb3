// Version order and package IDs.
#include <algorithm>

#include <gtest/gtest.h>

#include "updates/feed/package_id.h"
#include "updates/feed/versions.h"

using namespace olvenk::feed;

// The result is compared exactly, so CompareVersions has to return -1, 0 or 1 and not just a value
// with the right sign.
TEST(CompareVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"10.0", "9.9", 1},
      {"1.2", "1.2.0", -1},
      {"1.10", "1.9", 1},
      {"2.0-beta", "2.0", 1},  // the extra field makes it longer
      {"v1.0", "1.0", 0},
      {"V1.0", "1.0", 0},
      {"vv1", "1", 1},  // only one v is dropped: "v1" > "1" as bytes
      {"1.0-RC", "1.0.rc", 0},
      {"1.2.3-Beta2", "1.2.3.beta2", 0},
      {"01.2", "1.2", 0},
      {"23.01.1", "23.01", 1},
      {"19.00.00.0", "19.00", 1},
      {"1.0a", "1.0b", -1},
      {"1.10", "1.9a", -1},  // "10" and "9a" compare as bytes
      {"", "0", -1},
      {"", "", 0},
      {"...", "", 0},
      {"1099511627777", "1099511627776", 1},
      {"99999999999999999999", "99999999999999999998", 0},  // both read until past 2^40
      {"1\xE2\x80\x93"
       "2",
       "1.2", 0},                                         // an en dash separates fields
      {"1.\xC3\xA9t\xC3\xA9", "1.\xC3\xA9t\xC3\xA9", 0},  // letters outside ASCII stay in the field
      {"1.\xC3\xA9", "1.e", 1},
      {"1\xFF"
       "2",
       "1.2", 0},  // a byte that is not UTF-8 separates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign and leave 0 at 0. The sort below relies on this
    // too.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersions, SortsRealFolderNames) {
  // 16.04 ranks above 16.0.4 although it has fewer fields: the second fields read as 4 and 0, and
  // they decide before the number of fields counts.
  std::vector<std::string> v = {"16.04", "9.20", "23.01", "23.01.1", "16.0.4", "26.01", "19.00", "19.00.00.0", "4.65"};
  // Testing for more than zero puts the highest version first and gives false for equal names, as
  // std::stable_sort requires of its comparison.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return CompareVersions(a, b) > 0; });
  EXPECT_EQ(v, (std::vector<std::string>{"26.01", "23.01.1", "23.01", "19.00.00.0", "19.00", "16.04", "16.0.4", "9.20",
                                         "4.65"}));
}

// An ID needs at least two non-empty parts joined by single dots. The refused slashes and double
// dots matter because manifestPath turns the parts into folder names.
TEST(PackageID, Validity) {
  const std::pair<const char*, bool> cases[] = {
      {"Google.Chrome", true},
      {"Notepad++.Notepad++", true},
      {"Microsoft.VCRedist.2015+.x64", true},
      {"Adobe.Acrobat.Reader.64-bit", true},
      {"7zip.7zip", true},
      {"a.b", true},
      {"a_b-c.d_e", true},
      {"Chrome", false},
      {".Chrome", false},
      {"Google.", false},
      {"Google..Chrome", false},
      {"-Google.Chrome", false},
      {"Google/Chrome.x", false},
      {"Google.Chrome/../x", false},
      {"Google.Chr ome", false},
      {"Google.Chrome\n", false},
      {"Google.Chr%2Fome", false},
      {"", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ValidWingetID(id), want) << id;
}

// The path starts with the first character of the ID in lower case. The whole ID follows in its
// own case, with each dot turned into a slash.
TEST(PackageID, ManifestPath) {
  EXPECT_EQ(manifestPath("Google.Chrome"), "g/Google/Chrome");
  EXPECT_EQ(manifestPath("7zip.7zip"), "7/7zip/7zip");
  EXPECT_EQ(manifestPath("Microsoft.VCRedist.2015+.x64"), "m/Microsoft/VCRedist/2015+/x64");
}
