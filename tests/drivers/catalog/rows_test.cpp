// The row rules of the three readers on small hand-written catalogs: what makes a row, what
// skips it, links, hashes, OS names and which duplicate survives.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/strings.h"
#include "drivers/catalog/parsers.h"

namespace olvenk::catalog {
namespace {

// Upper case on purpose: a reader that passed the hash through unchanged would fail against
// kSHALower.
const std::string kSHA = "5C7AC089BE1DBED5341B1CBC633F5B027358BD257A444E2A7677787A15BBA36B";
// Must stay below kSHA, since objects at namespace scope in one file are initialised in the order
// of their definitions.
const std::string kSHALower = ToLower(kSHA);

// "key|model|url|sha" per entry, the fields the rules decide.
std::vector<std::string> summary(const Result<Catalog>& c) {
  // A failed parse is recorded by EXPECT_TRUE and then gives an empty list. A case that wants no
  // rows therefore still fails when the catalog could not be read. ASSERT_TRUE cannot be used
  // here, as it needs a function returning void.
  std::vector<std::string> out;
  EXPECT_TRUE(c) << c.error().Message();
  if (!c) return out;
  for (const Entry& e : c->Entries) out.push_back(fmt::format("{}|{}|{}|{}", e.Key, e.Model, e.URL, e.SHA256));
  return out;
}

std::string dellOS(const char* code, const char* arch) {
  return fmt::format(R"(<OperatingSystem osCode="{}" osArch="{}"/>)", code, arch);
}

// The defaults describe one valid package that gives one row, so a case names just what it
// changes. Designated initialisers must follow the order of the members here. The board is
// lower-case in the XML and upper-case in the wanted key, and fallback goes to the parser, not
// into the XML.
struct DellCase {
  const char* what;
  std::string base = "downloads.dell.com", type = "win", path = "FOLDER1/1/3120-A02.exe";
  std::string fallback = kDellDefaultBase;  // the configured download base
  std::string oses = dellOS("Windows10", "x64");
  std::string hashes = R"(<Hash algorithm="SHA256">)" + kSHA + "</Hash>";
  // The model name is the brand's display text and the model's own, both trimmed: "Latitude" and
  // "3120" give "Latitude 3120".
  std::string models = R"(<Model systemID="0a33" name="Latitude 3120"><Display><![CDATA[ 3120 ]]></Display></Model>)";
  std::vector<std::string> want = {"dell:0A33:win10|Latitude 3120|https://downloads.dell.com/FOLDER1/1/3120-A02.exe|" +
                                   kSHALower};
};

// The hash of 64 a's in DriverPackMetadataInfo is a decoy: it is well formed, so a reader that
// took hashes from outside the package's own Cryptography would show it in the row. The arguments
// are in the order of the placeholders, path before type, which is not the order of the members.
std::string dellCatalog(const DellCase& c) {
  return fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<DriverPackManifest baseLocation="{}" xmlns="openmanage/cm/dm">
  <DriverPackage path="{}" dellVersion="A02" size="1116803504" type="{}">
    <Cryptography>{}</Cryptography>
    <SupportedOperatingSystems>{}</SupportedOperatingSystems>
    <SupportedSystems><Brand><Display lang="en"><![CDATA[ Latitude ]]></Display>{}</Brand></SupportedSystems>
    <DriverPackMetadataInfo><Cryptography><Hash algorithm="SHA256">{}</Hash></Cryptography></DriverPackMetadataInfo>
  </DriverPackage>
</DriverPackManifest>)",
                     c.base, c.path, c.type, c.hashes, c.oses, c.models, std::string(64, 'a'));
}

TEST(DellRows, Rules) {
  const std::string url = "https://downloads.dell.com/FOLDER1/1/3120-A02.exe";
  // An empty link or hash stands for the default one, so this helper cannot express a row without
  // a hash; the case for that spells its row out.
  auto row = [&](const std::string& key, const std::string& u = "", const std::string& sha = "") {
    return key + "|Latitude 3120|" + (u.empty() ? url : u) + "|" + (sha.empty() ? kSHALower : sha);
  };
  std::vector<DellCase> cases;
  auto add = [&](DellCase c) { cases.push_back(std::move(c)); };
  // The Windows 10 element after the Windows 11 one checks that the order does not matter: the
  // pack stays win11 and gets no second entry.
  add({.what = "x64 for Windows 10 and 11 is a Windows 11 pack only",
       .oses = dellOS("Windows10", "x64") + dellOS("Windows11", "x64") + dellOS("Windows10", "x64"),
       .want = {row("dell:0A33:win11")}});
  // Windows 7 is x64 but gives no OS name here, so the search goes on to the next element instead
  // of dropping the package.
  add({.what = "the first x64 OS that names one",
       .oses = dellOS("Windows7", "x64") + dellOS("Windows10", "x64"),
       .want = {row("dell:0A33:win10")}});
  // The architecture is compared exactly: "X64" in capitals does not count as x64, so neither
  // element qualifies.
  add({.what = "x86 only", .oses = dellOS("Windows10", "x86") + dellOS("Windows11", "X64"), .want = {}});
  add({.what = "no Windows 10 or 11", .oses = dellOS("Windows8.1", "x64"), .want = {}});
  add({.what = "WinPE packs are skipped", .type = "winpe", .want = {}});
  add({.what = "no type is a Windows pack", .type = "", .want = {row("dell:0A33:win10")}});
  add({.what = "empty base: Dell's own host", .base = "", .want = {row("dell:0A33:win10")}});
  // The scheme becomes https, the folder "dell" is kept, and the two trailing slashes shrink to
  // the one that joins base and path.
  add({.what = "base with scheme and slashes",
       .base = "http://mirror.example/dell//",
       .want = {row("dell:0A33:win10", "https://mirror.example/dell/FOLDER1/1/3120-A02.exe")}});
  // The scheme is recognised in capitals too, and ftp is turned into https.
  add({.what = "ftp base",
       .base = "FTP://ftp.dell.com",
       .want = {row("dell:0A33:win10", "https://ftp.dell.com/FOLDER1/1/3120-A02.exe")}});
  add({.what = "another scheme is never fetched", .base = "file:///etc", .want = {}});
  // The configured base keeps its scheme and port, unlike a base read from the catalog, which is
  // raised to https.
  add({.what = "an empty base takes the configured one, http kept",
       .base = "",
       .fallback = "http://127.0.0.1:8080/",
       .want = {row("dell:0A33:win10", "http://127.0.0.1:8080/FOLDER1/1/3120-A02.exe")}});
  // The fallback counts only when the catalog's base is empty, so "x" must not show up in the
  // link.
  add({.what = "the catalog's own http base is not kept",
       .base = "http://mirror.example",
       .fallback = "http://x",
       .want = {row("dell:0A33:win10", "https://mirror.example/FOLDER1/1/3120-A02.exe")}});
  add({.what = "a configured base without a scheme",
       .base = "",
       .fallback = "mirror.example",
       .want = {row("dell:0A33:win10", "https://mirror.example/FOLDER1/1/3120-A02.exe")}});
  // A configured ftp base is also turned into https; http is kept as configured.
  add({.what = "a configured base of another scheme",
       .base = "",
       .fallback = "ftp://mirror.example",
       .want = {row("dell:0A33:win10", "https://mirror.example/FOLDER1/1/3120-A02.exe")}});
  add({.what = "leading slash of the path", .path = "/FOLDER1/1/3120-A02.exe", .want = {row("dell:0A33:win10")}});
  add({.what = "no path", .path = "", .want = {}});
  // Of the four hashes, kSHA is valid but is replaced by the second, whose algorithm name is in
  // lower case and whose text needs trimming. The third is no hash, and the fourth has the right
  // length but is labelled SHA1. The b's remain, lower-cased.
  add({.what = "the last valid SHA-256 of the package's own Cryptography",
       .hashes = R"(<Hash algorithm="SHA256">)" + kSHA + R"(</Hash><Hash algorithm="sha256"> )" + std::string(64, 'B') +
                 R"( </Hash><Hash algorithm="SHA256">not-a-hash</Hash><Hash algorithm="SHA1">)" + std::string(64, 'c') +
                 "</Hash>",
       .want = {row("dell:0A33:win10", "", std::string(64, 'b'))}});
  // A hash that cannot be used does not cost the row: the entry stays, with an empty hash.
  add({.what = "no valid SHA-256",
       .hashes = R"(<Hash algorithm="SHA256">12AB</Hash>)",
       .want = {"dell:0A33:win10|Latitude 3120|" + url + "|"}});
  // The blank display of the second model is replaced by its trimmed name, and the brand is still
  // put in front, which gives "Latitude" twice. The third model has no systemID and so nothing to
  // build a key from.
  add({.what = "one entry per model; blank display takes the name; no system ID is skipped",
       .models = R"(<Model systemID="0A33"><Display>3120</Display></Model>
                    <Model systemID="0b01" name=" Latitude 3120 (2) "><Display>  </Display></Model>
                    <Model name="Latitude 9999"><Display>9999</Display></Model>)",
       .want = {row("dell:0A33:win10"), "dell:0B01:win10|Latitude Latitude 3120 (2)|" + url + "|" + kSHALower}});
  // EXPECT_EQ lets the remaining cases run after a failure, and the label tells which one it was.
  for (const DellCase& c : cases) EXPECT_EQ(summary(ParseDell(dellCatalog(c), c.fallback)), c.want) << c.what;

  // Checks the fields that summary leaves out, on the default package.
  auto full = ParseDell(dellCatalog(DellCase{.what = "fields"}));
  // The size test guards the access to Entries[0] below.
  ASSERT_TRUE(full && full->Entries.size() == 1);
  const Entry& e = full->Entries[0];
  EXPECT_EQ(e.Vendor, "dell");
  EXPECT_EQ(e.MatchKeys, std::vector<std::string>{"0A33"});
  EXPECT_EQ(e.Version, "A02");
  EXPECT_EQ(e.OSRelease, "");
  EXPECT_EQ(e.FileName, "3120-A02.exe");
  EXPECT_EQ(e.Size, 1116803504);
}

// sha may be left out of an initialiser; the element is then written empty.
struct SoftPaq {
  std::string id, version, url, sha = "";
};
// softpaq holds the id of a SoftPaq, which is how the two lists of the catalog are joined. os is
// the full text, such as "Windows 11 64-bit, 22H2", from which OS, word size and release are read.
struct Pack {
  std::string systemId, name, os, softpaq;
};

// Values go in without escaping, so they must not hold characters such as & or <. The spaces
// around SystemName make every case check trimming as well, and the size is fixed at 42.
std::string hpCatalog(const std::vector<SoftPaq>& sps, const std::vector<Pack>& packs) {
  std::string out = "<NewDataSet><HPClientDriverPackCatalog><SoftPaqList>";
  for (const auto& s : sps) {
    out += fmt::format(
        "<SoftPaq><Id>{}</Id><Version>{}</Version><Url>{}</Url><SHA256>{}</SHA256><Size>42</Size></SoftPaq>", s.id,
        s.version, s.url, s.sha);
  }
  out += "</SoftPaqList><ProductOSDriverPackList>";
  for (const auto& p : packs) {
    out += fmt::format(
        "<ProductOSDriverPack><SystemId>{}</SystemId><SystemName> {} </SystemName><OSName>{}</OSName>"
        "<SoftPaqId>{}</SoftPaqId></ProductOSDriverPack>",
        p.systemId, p.name, p.os, p.softpaq);
  }
  return out + "</ProductOSDriverPackList></HPClientDriverPackCatalog></NewDataSet>";
}

TEST(HPRows, Rules) {
  // The table is shared by the cases. Ids differ in case from their use below ("SP2" is asked for
  // as "sp2"), and the capital HTTPS of sp3 is expected back as https. sp5 has a link that must
  // drop its row.
  const std::vector<SoftPaq> sps = {
      {"sp1", "1.00 A 1", "ftp://ftp.hp.com/pub/softpaq/sp1.exe", kSHA},
      {"SP2", "2.00 A 1", "http://ftp.hp.com/pub/softpaq/sp2.exe?x=1", "zz"},
      {"sp3", "8.00 A 1", "HTTPS://ftp.hp.com/sp3.exe"},
      {"sp4", "15.0 A 1", "https://ftp.hp.com/sp4.exe"},
      {"sp5", "3.00 A 1", "file:///etc/passwd"},
  };
  struct Case {
    const char* what;
    std::vector<Pack> packs;
    std::vector<std::string> want;
  };
  // The key takes the first board of the list, upper-cased, with blank items ignored. Between rows
  // with the same key the release decides first: 22H2 with version 8.00 beats 21H2 with 15.0,
  // whichever comes first. Only then does the version count, as a number, since text order would
  // put 8.00 above 15.0. In a full tie the earlier row stays.
  const Case cases[] = {
      {"board list, ftp link to https, SHA-256 lower-cased",
       {{"8a3e, 8A3F ,,", "HP EliteBook 840 G9", "Windows 11 64-bit, 22H2", "SP1"}},
       {"hp:8A3E:win11|HP EliteBook 840 G9|https://ftp.hp.com/pub/softpaq/sp1.exe|" + kSHALower}},
      {"http link to https, invalid SHA-256 dropped",
       {{"8A3E", "M", "Windows 10 64-bit, 21H2", "sp2"}},
       {"hp:8A3E:win10|M|https://ftp.hp.com/pub/softpaq/sp2.exe?x=1|"}},
      {"32-bit packs, unknown SoftPaqs, no boards, no OS and other schemes are skipped",
       {{"8A3E", "M", "Windows 10 32-bit, 21H2", "sp1"},
        {"8A3E", "M", "Windows 10 64-bit, 21H2", "sp9"},
        {" , ", "M", "Windows 10 64-bit, 21H2", "sp1"},
        {"8A3E", "M", "Windows 8.1 64-bit", "sp1"},
        {"8A3E", "M", "Windows 10 64-bit, 21H2", "sp5"}},
       {}},
      {"Windows 10 release 1511 is not Windows 11",
       {{"80FC", "M", "Windows 10 64-bit, 1511", "sp3"}},
       {"hp:80FC:win10|M|https://ftp.hp.com/sp3.exe|"}},
      {"the newer release wins in either order",
       {{"8A3E", "New", "Windows 11 64-bit, 22H2", "sp3"},
        {"8A3E", "Old", "Windows 11 64-bit, 21H2", "sp4"},
        {"8B00", "Old", "Windows 11 64-bit, 21H2", "sp4"},
        {"8B00", "New", "Windows 11 64-bit, 22H2", "sp3"}},
       {"hp:8A3E:win11|New|https://ftp.hp.com/sp3.exe|", "hp:8B00:win11|New|https://ftp.hp.com/sp3.exe|"}},
      {"same release: the greater version as numbers, 15.0 over 8.00",
       {{"80FC", "A", "Windows 10 64-bit, 1909", "sp4"}, {"80FC", "B", "Windows 10 64-bit, 1803", "sp3"}},
       {"hp:80FC:win10|A|https://ftp.hp.com/sp4.exe|"}},
      {"a tie keeps the first",
       {{"80FC", "First", "Windows 10 64-bit, 1909", "sp4"}, {"80FC", "Second", "Windows 10 64-bit, 1909", "sp4"}},
       {"hp:80FC:win10|First|https://ftp.hp.com/sp4.exe|"}},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(ParseHP(hpCatalog(sps, c.packs))), c.want) << c.what;

  // Both boards end up in MatchKeys, though just the first is part of the key.
  auto full = ParseHP(hpCatalog(sps, {{"8A3E,8A3F", "HP EliteBook 840 G9", "Windows 11 64-bit, 22H2", "sp1"}}));
  ASSERT_TRUE(full && full->Entries.size() == 1);
  const Entry& e = full->Entries[0];
  EXPECT_EQ(e.MatchKeys, (std::vector<std::string>{"8A3E", "8A3F"}));
  EXPECT_EQ(e.OSRelease, "22H2");
  EXPECT_EQ(e.Version, "1.00 A 1");
  EXPECT_EQ(e.FileName, "sp1.exe");
  EXPECT_EQ(e.Size, 42);
}

// types and packs are raw XML put side by side in one model, so a case can leave either of them
// without usable content.
std::string lenovoCatalog(const std::string& name, const std::string& types, const std::string& packs) {
  return fmt::format(R"(<ModelList><Model name="{}"><Types>{}</Types>{}</Model></ModelList>)", name, types, packs);
}

TEST(LenovoRows, Rules) {
  const std::string link = "https://download.lenovo.com/pccbbs/mobiles/n32ar10w.exe";
  // One type in lower case, one padded and one empty: the reader must make 20XW and 20XX of them
  // and drop the third.
  const std::string types = "<Type>20xw</Type><Type> 20XX </Type><Type></Type>";
  // An empty text stands for the default link, so the case without a link passes a single space.
  // The padding around the link checks that it is trimmed.
  auto sccm = [&](const std::string& attrs, const std::string& text = "") {
    return fmt::format("<SCCM {}> {} </SCCM>", attrs, text.empty() ? link : text);
  };
  struct Case {
    const char* what;
    std::string name, types, packs;
    std::vector<std::string> want;
  };
  // The name is cut before "(Type" unless nothing would be left, as with "(Type 20XW) X1". The crc
  // attribute supplies the SHA-256. An ftp link is dropped here, while the HP reader turns it into
  // https. "win10" and "Windows 10" are the same OS, so their rows compete and 22H2 with b.exe
  // beats 21H2 with a.exe; "WIN11" gets its own entry.
  const Case cases[] = {
      {"the type list is cut from the name; crc lower-cased",
       "ThinkPad X1 Carbon Gen 9 (Type 20XW, 20XX)",
       types,
       sccm(R"(os="win11" version="22H2" crc=")" + kSHA + "\""),
       {"lenovo:20XW:win11|ThinkPad X1 Carbon Gen 9|" + link + "|" + kSHALower}},
      {"a name that starts with the type list stays whole",
       "(Type 20XW) X1",
       types,
       sccm(R"(os="win10" version="*")"),
       {"lenovo:20XW:win10|(Type 20XW) X1|" + link + "|"}},
      {"no types", "X1", "<Type> </Type>", sccm(R"(os="win10" version="*")"), {}},
      {"no os (the older edition), no link, other schemes",
       "X1",
       types,
       sccm(R"(version="21H2")") + sccm(R"(os="win10" version="21H2")", " ") +
           sccm(R"(os="win10" version="21H2")", "ftp://download.lenovo.com/x.exe") + sccm(R"(os="linux")"),
       {}},
      {"one entry per OS, the greater release",
       "X1",
       types,
       sccm(R"(os="win10" version="21H2")", "https://d.lenovo.com/a.exe") +
           sccm(R"(os="Windows 10" version="22H2")", "https://d.lenovo.com/b.exe") +
           sccm(R"(os="WIN11" version="21H2")", "https://d.lenovo.com/c.exe"),
       {"lenovo:20XW:win10|X1|https://d.lenovo.com/b.exe|", "lenovo:20XW:win11|X1|https://d.lenovo.com/c.exe|"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary(ParseLenovo(lenovoCatalog(c.name, c.types, c.packs))), c.want) << c.what;
  }

  auto full = ParseLenovo(lenovoCatalog("X1", types, sccm(R"(os="win11" version="22H2")")));
  ASSERT_TRUE(full && full->Entries.size() == 1);
  const Entry& e = full->Entries[0];
  EXPECT_EQ(e.MatchKeys, (std::vector<std::string>{"20XW", "20XX"}));
  EXPECT_EQ(e.OSRelease, "22H2");
  // The version is put together from the release and the file name of the link.
  EXPECT_EQ(e.Version, "22H2 n32ar10w.exe");
  EXPECT_EQ(e.FileName, "n32ar10w.exe");
  // The SCCM element built here carries no size, and the entry then has 0.
  EXPECT_EQ(e.Size, 0);
}

}  // namespace
}  // namespace olvenk::catalog
