/*
 * Checks wim::Read on files built in memory and on files made by wimlib-imagex. The built ones get
 * a header of 208 bytes with the XML data directly behind it, and a Layout bends single header
 * fields. Each file goes through read, and the result is compared with expected editions or an
 * error message. Two tests run a script that makes real WIM files and take wimlib-imagex as a
 * second opinion, so they fail where these tools cannot run. One of them changes header fields of
 * a real file one at a time and compares both verdicts.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "wim/info.h"
#include "wim/messages.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;

namespace {

// Writes the low bytes of v in little-endian order over what is there: 0x10d00 in 4 bytes becomes
// 00 0d 01 00. Higher bytes of v are dropped. The string must already reach past off + bytes,
// since nothing is checked or extended, and bytes may be at most 8.
void put(std::string& s, std::size_t off, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[off + i] = static_cast<char>(v >> (8 * i));
}

// Works on code units, so a surrogate pair passes through as two units: U+1F600 is D83D DE00 and
// comes out as 3d d8 00 de.
std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The defaults describe a file that Read accepts, so a test names only what it changes.
struct Layout {
  bool bom = true;
  // Stored in byte 79, the top byte of the eight that begin with the XML's stored size.
  std::uint8_t flags = 0;
  bool storedSizeOnly = false;  // uncompressed size 0: the stored size is used
  std::int64_t sizeDelta = 0;   // recorded length minus the real one
  // The image count has to match the IMAGE elements in the XML, because Read refuses a file where
  // the two differ.
  std::uint32_t images = 1, boot = 0;
};

// A WIM header at 0 and the XML resource data right behind it.
std::string wimFileOf(const std::string& data, Layout l = {}) {
  std::string s(208, '\0');
  // The length is given because the tag ends in NULs; built from the bare literal, the string
  // would stop after MSWIM.
  s.replace(0, 8, std::string("MSWIM\0\0\0", 8));
  put(s, 8, 208, 4);       // header size
  put(s, 12, 0x10d00, 4);  // version
  put(s, 40, 1, 2);        // part 1 of 1
  put(s, 42, 1, 2);
  put(s, 44, l.images, 4);
  // The sum is made with signed numbers so that a negative sizeDelta could shorten the recorded
  // length as well.
  std::uint64_t length = static_cast<std::uint64_t>(static_cast<std::int64_t>(data.size()) + l.sizeDelta);
  // The stored size takes only 7 bytes, which leaves byte 79 for the flags.
  put(s, 72, length, 7);
  s[79] = static_cast<char>(l.flags);
  // The data starts right after the 208 header bytes, so its offset equals the header size.
  put(s, 80, 208, 8);
  put(s, 88, l.storedSizeOnly ? 0 : length, 8);
  put(s, 120, l.boot, 4);
  return s + data;
}

// The same with the XML text as UTF-16LE.
std::string wimFile(std::u16string_view xml, Layout l = {}) {
  // The mark is part of the resource data, so it counts towards the recorded length.
  return wimFileOf((l.bom ? std::string("\xFF\xFE") : std::string()) + utf16le(xml), l);
}

Result<wim::Info> read(const std::string& file) { return wim::Read(MemorySource(file)); }

// Each image tries different rules. The first has every field, and DISPLAYNAME and EDITIONID win
// over NAME and FLAGS. The second falls back to NAME and FLAGS and has a service pack build of 0.
// The third has numbers that do not parse and no BUILD. The fourth has a CDATA name and an
// architecture without a name. The TOTALBYTES before the first image belongs to none of them.
const char16_t* kFull =
    u"<WIM><TOTALBYTES>9</TOTALBYTES>"
    u"<IMAGE INDEX=\"1\"><NAME>Windows 10 Pro</NAME><DISPLAYNAME>Windows 10 Pro (shown)</DISPLAYNAME>"
    u"<DESCRIPTION>Für Workstations \U0001F600</DESCRIPTION><TOTALBYTES>15000000000</TOTALBYTES>"
    u"<WINDOWS><ARCH>9</ARCH><EDITIONID>Professional</EDITIONID>"
    u"<VERSION><MAJOR>10</MAJOR><MINOR>0</MINOR><BUILD>19045</BUILD><SPBUILD>2965</SPBUILD></VERSION>"
    u"<LANGUAGES><LANGUAGE>en-GB</LANGUAGE><LANGUAGE>de-DE</LANGUAGE><DEFAULT>de-DE</DEFAULT></LANGUAGES></WINDOWS>"
    u"<FLAGS>ProfessionalFlags</FLAGS></IMAGE>"
    u"<IMAGE INDEX=\"2\"><NAME>Home</NAME><DISPLAYNAME></DISPLAYNAME><FLAGS>Core</FLAGS>"
    u"<WINDOWS><ARCH>0</ARCH><VERSION><MAJOR>10</MAJOR><MINOR>0</MINOR><BUILD>19045</BUILD><SPBUILD>0</SPBUILD>"
    u"</VERSION></WINDOWS></IMAGE>"
    u"<IMAGE INDEX=\"x3\"><NAME>Odd</NAME><TOTALBYTES>many</TOTALBYTES>"
    u"<WINDOWS><ARCH>12</ARCH><VERSION><MAJOR>10</MAJOR><MINOR>0</MINOR></VERSION></WINDOWS></IMAGE>"
    u"<IMAGE INDEX=\"4\"><NAME><![CDATA[Server <Core>]]></NAME><WINDOWS><ARCH>5</ARCH></WINDOWS></IMAGE>"
    u"</WIM>";

}  // namespace

TEST(WIMRead, MapsImagesToEditions) {
  auto info = read(wimFile(kFull, {.images = 4, .boot = 2}));
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->ImageCount, 4);
  EXPECT_EQ(info->BootIndex, 2);
  // An unreadable index or size becomes 0, a missing BUILD leaves the whole version empty, and the
  // unknown architecture 5 is shown as its number. A service pack build of 0 is left off, giving
  // 10.0.19045. Rows with seven values leave Language at its default.
  std::vector<model::Edition> want = {
      {1, "Windows 10 Pro (shown)", "Professional", "x64", "10.0.19045.2965", 15000000000,
       "F\xC3\xBCr Workstations \xF0\x9F\x98\x80", "de-DE"},
      {2, "Home", "Core", "x86", "10.0.19045", 0, ""},
      {0, "Odd", "", "arm64", "", 0, ""},
      {4, "Server <Core>", "", "5", "", 0, ""},
  };
  EXPECT_EQ(info->Editions, want);
}

TEST(WIMRead, XMLEncodingsAndLengths) {
  const char16_t* xml = u"<WIM><IMAGE INDEX=\"7\"><NAME>Only</NAME></IMAGE></WIM>";
  struct Case {
    const char* name;
    std::string file;
  };
  // The two NUL units are counted in the recorded length, so the reader has to drop these four
  // bytes itself.
  std::string trailingNuls = wimFile(std::u16string(xml) + u'\0' + u'\0');
  std::string cutShort = wimFile(xml, {.sizeDelta = 64});  // the file ends before the recorded length
  // In the row with the odd byte, the length is recorded one too high and one byte is appended to
  // fill it, so the last byte has no partner to form a code unit.
  const Case cases[] = {
      {"byte-order mark", wimFile(xml)},
      {"no byte-order mark", wimFile(xml, {.bom = false})},
      {"stored size only", wimFile(xml, {.storedSizeOnly = true})},
      {"trailing NULs", trailingNuls},
      {"odd trailing byte", wimFile(xml, {.sizeDelta = 1}) + "\x01"},
      {"cut short by the end of the file", cutShort},
  };
  for (const Case& c : cases) {
    auto info = read(c.file);
    ASSERT_TRUE(info) << c.name << ": " << info.error().Message();
    // Must stop the test on a wrong count, because the next lines index the first edition.
    ASSERT_EQ(info->Editions.size(), 1u) << c.name;
    EXPECT_EQ(info->Editions[0].Index, 7) << c.name;
    EXPECT_EQ(info->Editions[0].Name, "Only") << c.name;
  }
}

TEST(WIMRead, Failures) {
  const char16_t* xml = u"<WIM><IMAGE INDEX=\"1\"/></WIM>";
  std::string badTag = wimFile(xml);
  badTag[5] = 'X';
  std::string zero = wimFile(xml);
  // Both sizes have to be cleared, since an original size of 0 alone makes the reader use the
  // stored one.
  put(zero, 72, 0, 7);
  put(zero, 88, 0, 8);
  std::string huge = wimFile(xml);
  // This is 67108865, one byte over the limit. Only the original size changes, and the row still
  // expects the size message, so the limit has to be checked before the two sizes are compared
  // with each other.
  put(huge, 88, (64u << 20) + 1, 8);
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  // 207 is one byte short of a header. The row of NULs keeps 210 bytes, the header and the
  // byte-order mark, and puts NULs in place of the text.
  const Case cases[] = {
      {"empty", "", "read WIM header: unexpected EOF"},
      {"short header", wimFile(xml).substr(0, 207), "read WIM header: unexpected EOF"},
      {"wrong tag", badTag, wim::msg::kNotWIM},
      {"compressed XML", wimFile(xml, {.flags = 0x04}), wim::msg::kCompressedXML},
      {"no XML", zero, wim::msg::kXMLSize},
      {"XML over 64 MiB", huge, wim::msg::kXMLSize},
      {"not XML", wimFile(u"<WIM><IMAGE></WIM>"), "parse WIM XML: "},
      {"XML of NULs", wimFile(xml).substr(0, 210) + std::string(60, '\0'), "parse WIM XML: "},
      {"XML offset past the end", wimFile(xml).substr(0, 208), "parse WIM XML: "},
  };
  for (const Case& c : cases) {
    auto info = read(c.file);
    ASSERT_FALSE(info) << c.name;
    // Only the beginning is compared, because the XML rows list just the prefix and the parser's
    // own words follow it.
    EXPECT_TRUE(info.error().Message().starts_with(c.message)) << c.name << ": " << info.error().Message();
  }
}

namespace {

// The editions as `wimlib-imagex info` reports them, mapped by the same rules.
struct Peer {
  int imageCount = 0, bootIndex = 0;
  std::vector<model::Edition> editions;
};

// Reads the "Key: value" lines that the tool prints. Failures are only recorded here, as the
// function returns a value, and a tool that did not start yields an empty Peer.
Peer wimlibInfo(const std::string& path) {
  auto run = platform::RunProcess({"wimlib-imagex", "info", path});
  EXPECT_TRUE(run && run->exitCode == 0) << path;
  Peer p;
  std::vector<std::map<std::string, std::string>> images;
  std::istringstream in(run ? run->out : "");
  for (std::string line; std::getline(in, line);) {
    // Splitting at the first colon keeps later colons in the value. Lines without one are skipped.
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key(TrimSpace(line.substr(0, colon))), value(TrimSpace(line.substr(colon + 1)));
    if (key == "Image Count") p.imageCount = std::stoi(value);
    if (key == "Boot Index") p.bootIndex = std::stoi(value);
    // An Index line opens a new image, and it must do so before the next statement stores the
    // pair, or the index would land in the previous image. Pairs before the first Index describe
    // the whole file and are not stored.
    if (key == "Index") images.emplace_back();
    if (!images.empty()) images.back()[key] = value;
  }
  for (auto& m : images) {
    model::Edition e;
    e.Index = std::stoll(m["Index"]);
    // Reading with [] yields an empty string for a missing key, so missing and empty properties
    // take the same fallback.
    e.Name = m["Display Name"].empty() ? m["Name"] : m["Display Name"];
    e.EditionID = m["Edition ID"].empty() ? m["Flags"] : m["Edition ID"];
    static const std::map<std::string, std::string> arch = {{"x86", "x86"}, {"x86_64", "x64"}, {"ARM64", "arm64"}};
    // count tells a missing architecture from an unlisted one: the first gives an empty string,
    // while at() throws on the second. A new architecture in the script's images therefore needs
    // an entry in the table.
    e.Arch = m.count("Architecture") ? arch.at(m["Architecture"]) : "";
    if (!m["Build"].empty()) {
      e.Build = m["Major Version"] + "." + m["Minor Version"] + "." + m["Build"];
      // Build 19045 with service pack build 2965 gives 10.0.19045.2965, and with 0 it gives
      // 10.0.19045.
      if (!m["Service Pack Build"].empty() && m["Service Pack Build"] != "0") e.Build += "." + m["Service Pack Build"];
    }
    // std::stoll throws on an empty string, so every image must come with a Total Bytes line.
    e.TotalBytes = std::stoll(m["Total Bytes"]);
    e.Description = m["Description"];
    e.Language = m["Default Language"];
    p.editions.push_back(e);
  }
  return p;
}

std::string testdata(const std::string& rel) {
  // Without the variable, the folder is found from this source file's path, two levels up and then
  // data. If the compiler was given a relative path, that works only from the directory it ran in.
  const char* root = std::getenv("OLVENK_TESTDATA");
  return (root ? std::string(root) : std::filesystem::path(__FILE__).parent_path().parent_path().string() + "/data") +
         "/" + rel;
}

}  // namespace

TEST(WIMRead, AgreesWithWimlib) {
  TempDir dir;
  auto made = platform::RunProcess({testdata("wim/make-wims.sh"), dir.path()});
  ASSERT_TRUE(made && made->exitCode == 0) << (made ? made->err : made.error().Message());
  for (const char* name : {"install.wim", "install.esd", "boot.wim"}) {
    std::string file = ReadText(dir / name);
    auto info = read(file);
    ASSERT_TRUE(info) << name << ": " << info.error().Message();
    Peer peer = wimlibInfo(dir / name);
    EXPECT_EQ(info->ImageCount, peer.imageCount) << name;
    EXPECT_EQ(info->BootIndex, peer.bootIndex) << name;
    EXPECT_EQ(info->Editions, peer.editions) << name;
  }
  // The properties the script set, as the library shows them.
  auto info = read(ReadText(dir / "install.wim"));
  // The values below are written out so that the test does not rest only on two readers agreeing.
  // The count must hold before the editions are indexed.
  ASSERT_EQ(info->Editions.size(), 3u);
  EXPECT_EQ(info->Editions[0].Build, "10.0.19045.2965");
  EXPECT_EQ(info->Editions[0].Language, "de-DE");
  EXPECT_EQ(info->Editions[1].Name, "Windows 10 Home");
  EXPECT_EQ(info->Editions[1].EditionID, "Core");
  EXPECT_EQ(info->Editions[2].Arch, "arm64");
}

namespace {

// The reverse of put. Going through unsigned char matters where char is signed: a byte of ff would
// otherwise extend its sign and set all higher bits of v.
std::uint64_t get(const std::string& s, std::size_t off, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<unsigned char>(s[off + i])} << (8 * i);
  return v;
}

}  // namespace

TEST(WIMRead, NamesTheFieldAndValueItRefuses) {
  // One field changed at a time in a WIM made by wimlib-imagex (three images, uncompressed).
  TempDir dir;
  auto made = platform::RunProcess({testdata("wim/make-wims.sh"), dir.path()});
  ASSERT_TRUE(made && made->exitCode == 0) << (made ? made->err : made.error().Message());
  const std::string good = ReadText(dir / "install.wim");
  const std::uint64_t size = good.size(), xmlAt = get(good, 80, 8), xmlSize = get(good, 88, 8);
  // The untouched file must be accepted, or the refusals below would say nothing about the changed
  // field.
  ASSERT_TRUE(read(good));
  // Captures by copy because the returned function runs long after these parameters are gone.
  auto field = [](std::size_t off, std::uint64_t v, int bytes) {
    return [=](std::string& s) { put(s, off, v, bytes); };
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string message;
    bool wimlibRefuses;  // what `wimlib-imagex info` makes of the same file
  };
  // Messages are compared in full, including the numbers. The XML offset row uses the largest
  // signed 64-bit value, where adding the resource size in signed arithmetic would overflow.
  const Case cases[] = {
      {"magic", [](std::string& s) { s[5] = 'X'; }, "not a WIM or ESD file: magic 4d5357494d580000", true},
      {"header size", field(8, 200, 4), "WIM header: header size 200, expected 208", true},
      {"version", field(12, 0x10b00, 4), "WIM header: version 0x10b00, expected 0x10d00 or 0xe00", true},
      {"compressed without a kind", field(16, 0x82, 4),
       "WIM header: flags 0x82 mark the file compressed but name no known compression kind", true},
      {"part number 0", field(40, 0, 2), "WIM header: part number 0 of 1", true},
      {"part number beyond the total", field(40, 2, 2), "WIM header: part number 2 of 1", true},
      {"no parts", field(42, 0, 2), "WIM header: part number 1 of 0", true},
      {"image count 0", field(44, 0, 4), "WIM header: image count 0", true},
      {"image count above the XML's", field(44, 4, 4), "WIM XML: the header counts 4 images, the XML data lists 3",
       true},
      {"image count below the XML's", field(44, 2, 4), "WIM XML: the header counts 2 images, the XML data lists 3",
       true},
      // wimlib warns and goes on as if no image were bootable.
      {"boot index beyond the images", field(120, 4, 4), "WIM header: boot index 4, image count 3", false},
      {"XML offset", field(80, 9223372036854775807, 8),
       fmt::format(
           "WIM header: XML data resource at offset 9223372036854775807 lies past the end of the file (size {})", size),
       true},
      {"XML larger than the file",
       [&](std::string& s) {
         // Both sizes grow together so that they still agree and only the comparison with the file
         // size can fail.
         put(s, 72, size + 1, 7);
         put(s, 88, size + 1, 8);
       },
       fmt::format("WIM header: XML data resource of {} bytes is larger than the file (size {})", size + 1, size),
       true},
      {"XML sizes that differ", field(88, 100, 8),
       fmt::format("WIM header: XML data resource is stored uncompressed in {} bytes, but its original size is 100",
                   xmlSize),
       true},
      {"XML compressed", [](std::string& s) { s[79] |= 0x04; }, wim::msg::kCompressedXML, true},
      {"XML in a solid block", [](std::string& s) { s[79] |= 0x10; }, wim::msg::kCompressedXML, true},
      {"XML length 0",
       [](std::string& s) {
         put(s, 72, 0, 7);
         put(s, 88, 0, 8);
       },
       wim::msg::kXMLSize, true},
      {"lookup table offset", field(56, 1ull << 40, 8),
       fmt::format("WIM header: lookup table resource at offset 1099511627776 lies past the end of the file (size {})",
                   size),
       true},
      // wimlib reads neither the boot metadata of a file without a bootable image nor the
      // integrity table unless asked to check it.
      {"boot metadata offset", field(104, size + 1, 8),
       fmt::format("WIM header: boot metadata resource at offset {} lies past the end of the file (size {})", size + 1,
                   size),
       false},
      {"integrity table size",
       [&](std::string& s) {
         // Offset 208 lies inside the file, so the size alone is at fault.
         put(s, 124, 2 * size, 7);
         put(s, 132, 208, 8);
         put(s, 140, 2 * size, 8);
       },
       fmt::format("WIM header: integrity table resource of {} bytes is larger than the file (size {})", 2 * size,
                   size),
       false},
      {"XML byte-order mark", [&](std::string& s) { put(s, xmlAt, 0xFFFE, 2); },
       "WIM XML: byte-order mark feff, expected fffe (UTF-16LE)", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so changes do not add up.
    std::string file = good;
    c.damage(file);
    auto info = read(file);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().Message(), c.message) << c.name;
    std::string path = dir / "damaged.wim";
    ASSERT_TRUE(platform::WriteFile(path, file, 0644));
    auto peer = platform::RunProcess({"wimlib-imagex", "info", path});
    // This only requires that the tool ran. A non-zero exit code is a valid answer and is judged
    // in the next check.
    ASSERT_TRUE(peer) << c.name;
    EXPECT_EQ(peer->exitCode != 0, c.wimlibRefuses) << c.name << ": " << peer->err;
  }
}

TEST(WIMRead, XMLDataThatIsNotUTF16LEText) {
  const char16_t* xml = u"<WIM><IMAGE INDEX=\"1\"/></WIM>";
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  // The first three rows use wimFileOf because their bytes must not be converted or given the
  // usual mark. The bytes 3c57494d are "<WIM" with one byte per character, where UTF-16LE would
  // begin 3c005700. The big-endian row swaps only the mark, so the mark alone must cause the
  // refusal. In the NUL row, the bytes reported are those after the byte-order mark.
  const Case cases[] = {
      {"UTF-8 text", wimFileOf("<WIM><IMAGE INDEX=\"1\"/></WIM>"),
       "WIM XML: the data begins with bytes 3c57494d, not with UTF-16LE text"},
      {"UTF-8 byte-order mark", wimFileOf("\xEF\xBB\xBF<WIM/>"),
       "WIM XML: byte-order mark efbbbf, expected fffe (UTF-16LE)"},
      {"big-endian UTF-16", wimFileOf("\xFE\xFF" + utf16le(xml)),
       "WIM XML: byte-order mark feff, expected fffe (UTF-16LE)"},
      {"a NUL before the text", wimFile(std::u16string(1, u'\0') + xml),
       "WIM XML: the data begins with bytes 00003c00, not with UTF-16LE text"},
  };
  for (const Case& c : cases) {
    auto info = read(c.file);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().Message(), c.message) << c.name;
  }
  // White space before the root element is XML text like any other.
  EXPECT_TRUE(read(wimFile(std::u16string(u"\r\n ") + xml)));
}
