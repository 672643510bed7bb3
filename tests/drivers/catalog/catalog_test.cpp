// Catalog search and hardware lookup, and the JSON form kept in the cache files.
#include "drivers/catalog/catalog.h"

#include <gtest/gtest.h>

#include "drivers/catalog/parsers.h"
#include "model/json.h"
#include "testing/temp_dir.h"

namespace olvenk::catalog {
namespace {

// Vendor is fixed to kHP and the fields not passed in keep their defaults, so a test for another
// vendor has to overwrite Vendor afterwards, as the JSON test does.
Entry entry(std::string key, std::string model, std::vector<std::string> keys, std::string os) {
  Entry e;
  e.Vendor = kHP, e.Key = std::move(key), e.Model = std::move(model);
  e.MatchKeys = std::move(keys), e.OS = std::move(os);
  return e;
}

// In catalog order (by model).
const Catalog kCatalog{kHP,
                       {entry("hp:8A3E:win10", "HP EliteBook 840 G9", {"8A3E", "8A3F"}, kWin10),
                        entry("hp:8A3E:win11", "HP EliteBook 840 G9", {"8A3E", "8A3F"}, kWin11),
                        entry("hp:8B41:win11", "HP EliteBook 860 G9", {"8B41"}, kWin11),
                        entry("hp:8A3F:win11", "HP ZBook Firefly 14 G9", {"8A3F"}, kWin11)}};

// Keeps the order of the entries, so comparing the keys checks the order of a result as well as
// its members.
std::vector<std::string> keysOf(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Key);
  return out;
}

// An empty query or OS matches everything and a limit of 0 means no limit. The query is trimmed
// and its case ignored, so "  ELITEBOOK " finds the three EliteBook entries. The limit counts
// matches, not entries looked at: "g9" with win11 and limit 1 passes over the win10 entry and
// returns hp:8A3E:win11.
TEST(Catalog, Search) {
  struct Case {
    const char *query, *os;
    int limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", "", 0, {"hp:8A3E:win10", "hp:8A3E:win11", "hp:8B41:win11", "hp:8A3F:win11"}},
      {"", "win11", 0, {"hp:8A3E:win11", "hp:8B41:win11", "hp:8A3F:win11"}},
      {"  ELITEBOOK ", "", 0, {"hp:8A3E:win10", "hp:8A3E:win11", "hp:8B41:win11"}},
      // A match key found though no model name holds it; in catalog order, no ranking.
      {"8a3f", "win11", 0, {"hp:8A3E:win11", "hp:8A3F:win11"}},
      {"8a3", "", 0, {}},  // keys match whole, names by part
      {"", "", 2, {"hp:8A3E:win10", "hp:8A3E:win11"}},
      {"g9", "win11", 1, {"hp:8A3E:win11"}},
      {"g9", "win7", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysOf(kCatalog.Search(c.query, c.os, c.limit)), c.want) << c.query << "/" << c.os << "/" << c.limit;
  }
}

// Lookup goes by MatchKeys, not by the board in Key: 8A3F with no OS gives hp:8A3E:win10, the
// first entry that lists it. An unknown key such as 0000 does not stop the later ones from being
// tried. Blank keys match nothing, unlike the empty query of Search.
TEST(Catalog, Lookup) {
  struct Case {
    std::vector<std::string> keys;
    const char* os;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {{"8a3f"}, "win11", "hp:8A3E:win11"},  // the first in catalog order
      {{"8A3F"}, "", "hp:8A3E:win10"},
      {{"0000", "8b41"}, "win11", "hp:8B41:win11"},
      {{"8B41"}, "win10", ""},
      {{"", " "}, "", ""},
      {{}, "win11", ""},
  };
  for (const Case& c : cases) {
    auto got = kCatalog.Lookup(c.keys, c.os);
    // A missing result becomes the empty string, so one comparison serves hits and misses.
    EXPECT_EQ(got ? got->Key : "", c.want) << ::testing::PrintToString(c.keys) << "/" << c.os;
  }
}

TEST(Catalog, SearchesTheRealHPCatalogByBoard) {
  auto hp = ParseHP(testing::ReadText(testing::Fixture("driver-catalogs/hp/HPClientDriverPackCatalog.xml")));
  ASSERT_TRUE(hp);
  // 874E is the second board of the Collaboration G6 and in no model name.
  auto found = hp->Search("874e", kWin10, 0);
  // Must stop the test on failure, because found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Key, "hp:874D:win10");
  auto looked = hp->Lookup({"874E"}, kWin10);
  ASSERT_TRUE(looked);
  EXPECT_EQ(*looked, found[0]);
  EXPECT_EQ(hp->Search("", "", 200).size(), 200u);
}

TEST(Catalog, JSON) {
  // An empty entry list is written as null, while empty strings such as osRelease and sha256 stay
  // in the text as "". The comparison is exact, so the order of the fields and the escaped quotes
  // in the model count too.
  Catalog c{kDell, {entry("dell:0A33:win11", "Latitude \"3120\"", {"0A33"}, kWin11)}};
  Entry& e = c.Entries[0];
  e.Vendor = kDell, e.Version = "A02", e.URL = "https://downloads.dell.com/x.exe", e.FileName = "x.exe", e.Size = 7;
  const std::string text = model::ToJSON<model::VendorCatalog>(c);
  EXPECT_EQ(text, R"({"vendor":"dell","entries":[{"vendor":"dell","key":"dell:0A33:win11","model":"Latitude \"3120\"",)"
                  R"("matchKeys":["0A33"],"os":"win11","osRelease":"","version":"A02",)"
                  R"("url":"https://downloads.dell.com/x.exe",)"
                  R"("sha256":"","fileName":"x.exe","size":7}]})");
  EXPECT_EQ(model::ToJSON<model::VendorCatalog>(Catalog{kLenovo, {}}), R"({"vendor":"lenovo","entries":null})");
  Catalog back;
  ASSERT_TRUE(model::FromJSON<model::VendorCatalog>(text, back));
  EXPECT_EQ(back, c);
}

}  // namespace
}  // namespace olvenk::catalog
