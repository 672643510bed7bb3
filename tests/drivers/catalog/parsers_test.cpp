// The three vendor readers: the real catalogs against an independent reading with Python's
// ElementTree, known models, encodings, and the row rules on small catalogs.
#include "drivers/catalog/parsers.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <set>

#include "base/strings.h"
#include "drivers/catalog/messages.h"
#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace olvenk::catalog {
namespace {

std::string dellXML() { return testing::Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.xml"); }
std::string hpXML() { return testing::Fixture("driver-catalogs/hp/HPClientDriverPackCatalog.xml"); }
std::string oldLenovoXML() { return testing::Fixture("driver-catalogs/lenovo/catalogv2.xml"); }

// Arguments go to the program as a list. A failed run marks the test as failed but does not stop
// it: the caller still gets whatever was printed, or an empty string when the program could not be
// started.
std::string python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::RunProcess(argv);
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->err : r.error().Message());
  return r ? r->out : std::string();
}

// Today's Lenovo catalog: the older edition with os and crc added (see lenovo_today.py).
std::string lenovoTodayXML(const testing::TempDir& dir) {
  // The script takes the source first and the file to write second; the result lies in the
  // caller's folder.
  std::string path = dir / "catalogv2.xml";
  python({testing::TestData("drivers/catalog/lenovo_today.py"), oldLenovoXML(), path});
  return path;
}

// The entries in the line form reference.py prints.
std::vector<std::string> lines(const Catalog& c) {
  // The ten fields and their order must agree with reference.py, so a change to this format needs
  // the same change there. Vendor is not among them and is checked on its own by the test.
  std::vector<std::string> out;
  for (const Entry& e : c.Entries) {
    out.push_back(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", e.Key, e.Model, Join(e.MatchKeys, ","), e.OS,
                              e.OSRelease, e.Version, e.URL, e.SHA256, e.FileName, e.Size));
  }
  return out;
}

std::vector<std::string> reference(const std::string& vendor, const std::string& path) {
  std::vector<std::string> out = Split(python({testing::TestData("drivers/catalog/reference.py"), vendor, path}), "\n");
  // Output that ends in a newline splits into one empty last piece; left in, it would make the
  // count one higher than the number of entries.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A vendor that is neither kDell nor kHP goes to ParseLenovo, so a misspelt name is not reported
// here. ParseDell runs with its default download base.
Result<Catalog> parse(const std::string& vendor, std::string_view xml) {
  if (vendor == kDell) return ParseDell(xml);
  if (vendor == kHP) return ParseHP(xml);
  return ParseLenovo(xml);
}

// Returns a pointer into c.Entries, valid only while that catalog lives and its entries are not
// changed; nullptr when no entry has the key.
const Entry* find(const Catalog& c, std::string_view key) {
  for (const Entry& e : c.Entries) {
    if (e.Key == key) return &e;
  }
  return nullptr;
}

TEST(Parsers, RealCatalogsMatchAnIndependentReading) {
  testing::TempDir dir;
  struct Case {
    std::string vendor, path;
    std::size_t atLeast;
  };
  // The last number is a lower bound on the entries. Without it, two readings that both came out
  // empty would agree and pass.
  const Case cases[] = {{kDell, dellXML(), 500}, {kHP, hpXML(), 250}, {kLenovo, lenovoTodayXML(dir), 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor);
    auto got = parse(c.vendor, testing::ReadText(c.path));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Vendor, c.vendor);
    EXPECT_GE(got->Entries.size(), c.atLeast);
    std::vector<std::string> want = reference(c.vendor, c.path), have = lines(*got);
    EXPECT_EQ(have.size(), want.size());
    // The size check above does not stop the test, so this loop runs to the shorter length and
    // shows the first entry that differs, which tells more than two counts.
    for (std::size_t i = 0; i < std::min(have.size(), want.size()); ++i) {
      ASSERT_EQ(have[i], want[i]) << "entry " << i;
    }
    // insert().second is false for a key already seen; keys must be unique within one vendor's
    // catalog.
    std::set<std::string> keys;
    for (const Entry& e : got->Entries) EXPECT_TRUE(keys.insert(e.Key).second) << "duplicate " << e.Key;
  }
}

TEST(Parsers, KnownModels) {
  testing::TempDir dir;
  auto dell = ParseDell(testing::ReadText(dellXML()));
  auto hp = ParseHP(testing::ReadText(hpXML()));
  auto lenovo = ParseLenovo(testing::ReadText(lenovoTodayXML(dir)));
  // Has to stop the test on failure, since the cases below dereference the three results and hold
  // references to the catalogs inside them.
  ASSERT_TRUE(dell && hp && lenovo);
  struct Case {
    const Catalog& catalog;
    const char *key, *model, *keys, *os, *release, *version, *url;
    std::int64_t size;
  };
  // The last case shows two differences of its reader: the version is the release, a space and the
  // file name, and the size is 0.
  const Case cases[] = {
      {*dell, "dell:0A33:win11", "Latitude 3120", "0A33", "win11", "", "A02",
       "https://downloads.dell.com/FOLDER08842877M/1/3120-FWDY2_Win11_1.0_A02.exe", 1116803504},
      {*dell, "dell:0A33:win10", "Latitude 3120", "0A33", "win10", "", "A09",
       "https://downloads.dell.com/FOLDER08842838M/1/3120-R64J4_Win10_1.0_A09.exe", 1135431736},
      // Two board IDs; of its 18 rows the 20H2 one wins.
      {*hp, "hp:874D:win10", "HP Collaboration G6 27 All-in-One with Zoom Rooms", "874D,874E", "win10", "20H2",
       "2.00 A 1", "https://ftp.hp.com/pub/softpaq/sp111001-111500/sp111204.exe", 1422977728},
      {*hp, "hp:81C3:win10", "HP Elite Slice", "81C3,8396", "win10", "20H2", "20.0 A 1",
       "https://ftp.hp.com/pub/softpaq/sp111501-112000/sp111613.exe", 530168176},
      // No row has a release of the 20H2 form: the greatest version wins, 15.0 over 8.00.
      {*hp, "hp:80FC:win10", "HP Elite x2 1012 G1 Tablet", "80FC", "win10", "", "15.0 A 1",
       "https://ftp.hp.com/pub/softpaq/sp105501-106000/sp105959.exe", 638300384},
      {*lenovo, "lenovo:10VL:win10", "ThinkCentre M715Q 2nd Gen", "10VL,10VN,10VJ,10VG,10VQ,10VM,10VH,10VK", "win10",
       "1909", "1909 tc_m715q_2nd_w1064_1909_202002.exe",
       "https://download.lenovo.com/pccbbs/thinkcentre_drivers/tc_m715q_2nd_w1064_1909_202002.exe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Entry* e = find(c.catalog, c.key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Model, c.model);
    EXPECT_EQ(Join(e->MatchKeys, ","), c.keys);
    EXPECT_EQ(e->OS, c.os);
    EXPECT_EQ(e->OSRelease, c.release);
    EXPECT_EQ(e->Version, c.version);
    EXPECT_EQ(e->URL, c.url);
    // The file name is what follows the last slash of the link: sp111204.exe for the first board
    // pair.
    EXPECT_EQ(e->FileName, std::string_view(c.url).substr(std::string_view(c.url).rfind('/') + 1));
    EXPECT_EQ(e->Size, c.size);
    // Length and character set are checked instead of the values, which the comparison with the
    // Python reading covers.
    EXPECT_EQ(e->SHA256.size(), 64u);
    EXPECT_TRUE(IsLowerHex(e->SHA256));
  }
  // Sorted by model in byte order.
  for (const Catalog* c : {&*dell, &*hp, &*lenovo}) {
    // Equal neighbours are allowed, because one model can have an entry per OS, as Latitude 3120
    // has for win10 and win11. Starting at 1 keeps i - 1 in range, also for an empty catalog.
    for (std::size_t i = 1; i < c->Entries.size(); ++i) EXPECT_LE(c->Entries[i - 1].Model, c->Entries[i].Model);
  }
}

TEST(Parsers, OlderLenovoEditionIsEmptyNotAnError) {
  // The older edition has no os attribute on its links, so its rows are skipped one by one; the
  // parse itself must still succeed.
  auto got = ParseLenovo(testing::ReadText(oldLenovoXML()));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->Entries.empty());
}

TEST(Parsers, UTF16CatalogsReadLikeTheirUTF8Form) {
  // A small one with a character outside the basic plane (a surrogate pair in UTF-16).
  auto wide = ParseHP(testing::ReadText(testing::TestData("drivers/catalog/hp-utf16.xml")));
  auto narrow = ParseHP(testing::ReadText(testing::TestData("drivers/catalog/hp-utf8.xml")));
  // Picks the error of the reading that failed; asking a successful result for its error would be
  // wrong.
  ASSERT_TRUE(wide && narrow) << (wide ? narrow.error().Message() : wide.error().Message());
  ASSERT_EQ(wide->Entries.size(), 1u);
  // U+1D11E is the pair D834 DD1E in UTF-16 and must come out as one four-byte UTF-8 character,
  // not as two halves.
  EXPECT_EQ(wide->Entries[0].Model, "HP Caf\u00e9 \U0001D11E Mini");
  EXPECT_EQ(*wide, *narrow);

  // The whole real HP catalog in UTF-16 with its declaration saying so.
  testing::TempDir dir;
  // The utf-16-le codec writes no byte order mark, so FF FE is put in front by hand. The encoding
  // in the declaration is changed as well, so that it agrees with the bytes.
  python({"-c",
          "import sys; t = open(sys.argv[1], encoding='utf-8').read().replace('encoding=\"UTF-8\"', "
          "'encoding=\"utf-16\"'); open(sys.argv[2], 'wb').write(b'\\xff\\xfe' + t.encode('utf-16-le'))",
          hpXML(), dir / "hp16.xml"});
  std::string utf16 = testing::ReadText(dir / "hp16.xml");
  // The explicit length of 12 is needed because the literal holds zero bytes; without it the
  // string would end after the first three bytes. The check also proves that the script wrote the
  // intended form before the parser sees it.
  ASSERT_TRUE(utf16.starts_with(std::string("\xff\xfe<\0?\0x\0m\0l\0", 12)));
  auto real16 = ParseHP(utf16);
  auto real8 = ParseHP(testing::ReadText(hpXML()));
  ASSERT_TRUE(real16 && real8);
  EXPECT_EQ(*real16, *real8);
}

TEST(Parsers, UnreadableXMLFailsWithTheVendorName) {
  // Empty input, crossed tags, a tag cut off, and a wrong end tag in UTF-16. The last has zero
  // bytes inside, hence its explicit length of 16.
  const std::string broken[] = {"", "<a><b></a>", "<DriverPackManifest",
                                std::string("\xff\xfe<\0a\0>\0<\0/\0b\0>\0", 16)};
  for (std::string vendor : {kDell, kHP, kLenovo}) {
    for (const std::string& xml : broken) {
      auto got = parse(vendor, xml);
      ASSERT_FALSE(got) << vendor << " " << Quote(xml);
      std::string prefix = vendor == kDell ? msg::kDellCatalog : vendor == kHP ? msg::kHPCatalog : msg::kLenovoCatalog;
      // Checks the text up to the byte offset but not the number, which differs between the
      // inputs.
      EXPECT_TRUE(got.error().Message().starts_with(prefix + ": XML syntax error at byte ")) << got.error().Message();
    }
  }
  // Lenient: unknown entities, no declaration, another root name.
  auto loose = ParseLenovo(R"(<Catalog><Model name="Think&nbsp;Pad"><Types><Type>20XW</Type></Types>
    <SCCM os="win11" version="22H2">https://download.lenovo.com/x.exe</SCCM></Model></Catalog>)");
  // The root is Catalog where the other small catalogs use ModelList, and nbsp is not an entity
  // XML defines: the reader keeps its text as it stands instead of failing.
  ASSERT_TRUE(loose) << loose.error().Message();
  ASSERT_EQ(loose->Entries.size(), 1u);
  EXPECT_EQ(loose->Entries[0].Model, "Think&nbsp;Pad");
}

}  // namespace
}  // namespace olvenk::catalog
