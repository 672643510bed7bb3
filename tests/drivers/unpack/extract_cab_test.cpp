// ExtractFirstFromCAB: the built-in reader for the real Dell cabinet, the external tools for
// an LZX cabinet, and the failures and the private folder of the tool path.
#include "drivers/unpack/extract_cab.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/strings.h"
#include "drivers/cab/messages.h"
#include "drivers/cab_peers.h"
#include "drivers/catalog/parsers.h"
#include "drivers/unpack/messages.h"

namespace olvenk::unpack {
namespace {
namespace fs = std::filesystem;
using testing::AsBytes;

// Sets an environment variable for the life of the object.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void putLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A one-file cabinet with one data block of the given compression type.
std::string cabinet(const std::string& name, std::uint32_t fileSize, std::uint16_t compression,
                    const std::string& block) {
  const std::uint32_t files = 36 + 8, data = files + 16 + static_cast<std::uint32_t>(name.size()) + 1;
  std::string c = "MSCF";
  putLE(c, 0, 4), putLE(c, data + 8 + block.size(), 4), putLE(c, 0, 4), putLE(c, files, 4), putLE(c, 0, 4);
  putLE(c, 0x0103, 2), putLE(c, 1, 2), putLE(c, 1, 2), putLE(c, 0, 2), putLE(c, 0, 2), putLE(c, 0, 2);
  putLE(c, data, 4), putLE(c, 1, 2), putLE(c, compression, 2);                                 // CFFOLDER
  putLE(c, fileSize, 4), putLE(c, 0, 4), putLE(c, 0, 2), putLE(c, 0x5a21, 2), putLE(c, 0, 4);  // CFFILE
  c += name + '\0';
  putLE(c, 0, 4), putLE(c, block.size(), 2), putLE(c, fileSize, 2);  // CFDATA
  return c + block;
}

// An LZX cabinet (window 2^15) holding text in one uncompressed LZX block: the bit stream,
// read as 16-bit little-endian words from the top bit, is "no E8 translation" (1 bit), block
// type 3 (3 bits) and the block size (24 bits), padded to a word; then R0-R2 and the bytes.
std::string lzxCabinet(const std::string& name, const std::string& text) {
  std::uint32_t head = (3u << 28) | (static_cast<std::uint32_t>(text.size()) << 4);  // 0 011 size 0000
  std::string block;
  putLE(block, head >> 16, 2), putLE(block, head & 0xffff, 2);
  putLE(block, 1, 4), putLE(block, 1, 4), putLE(block, 1, 4);
  block += text;
  if (text.size() % 2) block.push_back('\0');
  return cabinet(name, static_cast<std::uint32_t>(text.size()), 0x0f03, block);
}

// A folder holding links to the named tools only, to use as the search path.
std::string toolsOnly(const testing::TempDir& dir, const std::vector<std::string>& tools) {
  std::string bin = dir / "bin";
  fs::create_directories(bin);
  for (const auto& t : tools) fs::create_symlink(*platform::LookPath(t), bin + "/" + t);
  return bin;
}

TEST(ExtractFirstFromCAB, RealDellCabinetByTheBuiltInReader) {
  std::string cab = testing::ReadText(testing::Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.cab"));
  std::string xml = testing::ReadText(testing::Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.xml"));
  testing::TempDir dir;
  EnvOverride path("PATH", dir.path());  // no tools: the built-in reader alone
  auto got = ExtractFirstFromCAB(AsBytes(cab));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->name, "DriverPackCatalog.xml");
  EXPECT_TRUE(got->data == xml);
  auto fromCab = catalog::ParseDell(got->data);
  auto fromXML = catalog::ParseDell(xml);
  ASSERT_TRUE(fromCab && fromXML);
  EXPECT_EQ(*fromCab, *fromXML);
}

TEST(ExtractFirstFromCAB, LZXCabinetGoesToTheTools) {
  const std::string text = "Hello from an LZX cabinet!\n" + std::string(500, 'x') + "\nend\n";  // odd length
  const std::string cab = lzxCabinet("hello.txt", text);
  auto builtin = cab::ReadCAB(AsBytes(cab));
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().Message(), fmt::format(cab::msg::kNeedsTool, 3));

  for (std::vector<std::string> tools : {std::vector<std::string>{"cabextract", "7z"}, {"cabextract"}, {"7z"}}) {
    SCOPED_TRACE(tools.front() + " and " + std::to_string(tools.size() - 1) + " more");
    testing::TempDir dir;
    EnvOverride path("PATH", toolsOnly(dir, tools));
    auto got = ExtractFirstFromCAB(AsBytes(cab));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->name, "hello.txt");
    EXPECT_EQ(got->data, text);
  }
}

TEST(ExtractFirstFromCAB, FailuresOfTheToolPath) {
  // LZX in the header but garbage in the block: every tool fails.
  std::string garbage = cabinet("a.txt", 64, 0x0f03, std::string(40, '\xff'));
  // A cabinet without files: cabextract refuses it, 7z succeeds and leaves nothing.
  std::string empty = "MSCF";
  putLE(empty, 0, 4), putLE(empty, 44, 4), putLE(empty, 0, 4), putLE(empty, 44, 4), putLE(empty, 0, 4);
  putLE(empty, 0x0103, 2), putLE(empty, 1, 2), putLE(empty, 0, 2), putLE(empty, 0, 2), putLE(empty, 0, 2),
      putLE(empty, 0, 2);
  putLE(empty, 44, 4), putLE(empty, 0, 2), putLE(empty, 0, 2);

  testing::TempDir dir;
  const std::string bothTools = toolsOnly(dir, {"cabextract", "7z"});
  struct Case {
    const char* what;
    std::string cab, path, external, overall;
  };
  const Case cases[] = {
      {"every tool fails", garbage, bothTools, fmt::format(msg::kNoTool, "cabextract, 7z"),
       fmt::format(cab::msg::kNeedsTool, 3)},
      {"no tool on the search path", garbage, dir / "nothing", fmt::format(msg::kNoTool, ""),
       fmt::format(cab::msg::kNeedsTool, 3)},
      {"a tool ran and left nothing", empty, bothTools, msg::kNoFiles, cab::msg::kTruncatedFileTable},
  };
  for (const Case& c : cases) {
    EnvOverride path("PATH", c.path);
    auto external = ExternalCAB(AsBytes(c.cab));
    ASSERT_FALSE(external) << c.what;
    EXPECT_EQ(external.error().Message(), c.external) << c.what;
    auto overall = ExtractFirstFromCAB(AsBytes(c.cab));
    ASSERT_FALSE(overall) << c.what;
    EXPECT_EQ(overall.error().Message(), c.overall) << c.what;
  }
}

// 7z reads any archive it recognises; told the type, it never unpacks a zip sent as a catalog.
TEST(ExtractFirstFromCAB, OtherArchivesAreNotUnpacked) {
  testing::TempDir dir;
  testing::WriteText(dir / "catalog.xml", "<ModelList/>");
  testing::RunPeer({"7z", "a", "-tzip", dir / "catalog.zip", dir / "catalog.xml"});
  std::string zip = testing::ReadText(dir / "catalog.zip");
  ASSERT_TRUE(zip.starts_with("PK"));
  auto got = ExtractFirstFromCAB(AsBytes(zip));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), cab::msg::kNotCabinet);
}

// The tools work in a private folder that is gone afterwards, after success and failure.
TEST(ExtractFirstFromCAB, PrivateTemporaryFolder) {
  testing::TempDir dir, tmp;
  std::string bin = dir / "bin";
  fs::create_directories(bin);
  // cabextract -q -d OUT CABINET, with the modes of the folder and the cabinet noted first.
  testing::WriteText(bin + "/cabextract", fmt::format(R"sh(#!/bin/sh
/usr/bin/stat -c '%a %n' "$(/usr/bin/dirname "$4")" "$4" "$3" >>{}/modes
exec {} "$@"
)sh",
                                                      dir.path(), *platform::LookPath("cabextract")));
  fs::permissions(bin + "/cabextract", fs::perms::owner_all);
  EnvOverride path("PATH", bin);
  EnvOverride tmpdir("TMPDIR", tmp.path());

  auto ok = ExternalCAB(AsBytes(lzxCabinet("a.txt", "abc")));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->data, "abc");
  auto failed = ExternalCAB(AsBytes(cabinet("a.txt", 64, 0x0f03, std::string(40, '\xff'))));
  EXPECT_FALSE(failed);

  // A first file over the size limit is refused without running any tool.
  auto huge = ExtractFirstFromCAB(AsBytes(cabinet("a.txt", 0xfffffff0, 1, "CK\x03\x00")));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), fmt::format(cab::msg::kTooLarge, 0xfffffff0ull, cab::kMaxFileBytes));

  std::vector<std::string> modes = Split(testing::ReadText(dir / "modes"), "\n");
  ASSERT_EQ(modes.size(), 7u);  // two runs of three lines and the final newline
  for (int run = 0; run < 2; ++run) {
    std::string folder = modes[run * 3], cabFile = modes[run * 3 + 1], out = modes[run * 3 + 2];
    EXPECT_TRUE(folder.starts_with("700 " + tmp.path() + "/olvenk-cab-")) << folder;
    EXPECT_TRUE(cabFile.starts_with("600 ") && cabFile.ends_with("/catalog.cab")) << cabFile;
    EXPECT_TRUE(out.starts_with("700 ") && out.ends_with("/out")) << out;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary folders left behind";
}

}  // namespace
}  // namespace olvenk::unpack
