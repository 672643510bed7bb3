// Unzip on archives made by Python's zipfile and the zip tool: nested folders, stored and deflated
// entries, ZIP64, damage, and names that try to leave the destination.
#include <filesystem>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agentlib/unzip.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Makes archive with python3's zipfile: entries "name=content" (content may be "@<size>" for that
// many pseudo-random bytes; other content travels hex-encoded so that line ends survive), compression "deflate" or
// "stored", zip64 forced when asked.
void makeZip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
             const std::string& compression = "deflate", bool zip64 = false) {
  TempDir tmp;
  // The script's arguments are the archive, the compression, the ZIP64 flag and the entry list.
  // Each line of the list is split at its first "=", so a name can hold neither "=" nor a line
  // break. A name ending in "/" becomes a folder entry, and the fixed seed gives the same bytes on
  // every run.
  std::string script =
      "import sys, zipfile, random\n"
      "random.seed(7)\n"
      "method = zipfile.ZIP_DEFLATED if sys.argv[2] == 'deflate' else zipfile.ZIP_STORED\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
      "    for line in open(sys.argv[4], encoding='utf-8').read().split('\\n'):\n"
      "        if not line: continue\n"
      "        name, _, content = line.partition('=')\n"
      "        data = bytes(random.getrandbits(8) for _ in range(int(content[1:]))) if content.startswith('@') else "
      "bytes.fromhex(content)\n"
      "        if name.endswith('/'):\n"
      "            z.writestr(zipfile.ZipInfo(name), b'')\n"
      "        else:\n"
      "            with z.open(zipfile.ZipInfo(name) if False else name, 'w', force_zip64=sys.argv[3] == '1') as f: "
      "f.write(data)\n";
  WriteText(tmp / "make.py", script);
  std::string list;
  for (const auto& [n, c] : entries) {
    std::string hex;
    if (c.starts_with('@')) {
      hex = c;
    } else {
      // The unsigned type matters: as a signed char the byte E9 would print as "-17", which
      // bytes.fromhex rejects. The text "ok" travels as 6f6b.
      for (unsigned char ch : c) hex += fmt::format("{:02x}", ch);
    }
    list += n + "=" + hex + "\n";
  }
  WriteText(tmp / "entries", list);
  std::string cmd = "python3 '" + (tmp / "make.py") + "' '" + archive + "' " + compression + " " + (zip64 ? "1" : "0") +
                    " '" + (tmp / "entries") + "'";
  // A failed assertion leaves this helper alone; the calling test goes on and then fails on the
  // archive it needs.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator throws on a missing folder. An empty list therefore stands for a root that is
  // absent as well as for an empty one.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no fixed order, so the list is sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Unzip, UnpacksNestedStoredDeflatedAndZip64Entries) {
  // Naming std::pair in the first element gives the list its type, which the bare braces after it
  // could not.
  for (auto [compression, zip64] : {std::pair{"deflate", false}, {"stored", false}, {"deflate", true}}) {
    TempDir dir;
    // Video/ has no entry of its own, so Unzip has to make that folder from the file's name.
    // readme.txt covers a file with no content.
    makeZip(dir / "pack.zip",
            {{"Audio/Realtek/", ""},
             {"Audio/Realtek/rt.inf", "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n"},
             {"Video/igfx.sys", "@300000"},
             {"readme.txt", ""}},
            compression, zip64);
    auto st = agentlib::Unzip(dir / "pack.zip", dir / "out");
    ASSERT_TRUE(st) << compression << zip64 << ": " << st.error().Message();
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"Audio/", "Audio/Realtek/", "Audio/Realtek/rt.inf", "Video/",
                                                           "Video/igfx.sys", "readme.txt"}));
    EXPECT_EQ(ReadText(dir / "out/Audio/Realtek/rt.inf"), "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n");
    EXPECT_EQ(fs::file_size(dir / "out/Video/igfx.sys"), 300000u);
  }
}

TEST(Unzip, NamesThatLeaveTheFolderStopBeforeAnythingIsWritten) {
  for (std::string bad : {"../evil.txt", "drivers/../../evil.txt", "/etc/evil.txt", "C:\\evil.txt", "c:evil.txt",
                          "sub\\..\\..\\evil.txt", "inf/con.inf", "file.txt:stream"}) {
    TempDir dir;
    // The good entry comes first: even so, nothing at all may be written.
    makeZip(dir / "bad.zip", {{"good.inf", "ok"}, {bad, "pwned"}});
    // The destination lies two levels down, so "../evil.txt" would land in a/ and show up in
    // tree(dir / "a"). That list must be empty, which means that not even the folder b may have
    // been created.
    auto st = agentlib::Unzip(dir / "bad.zip", dir / "a/b");
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Message(), "zip entry escapes the destination: " + bad);
    EXPECT_EQ(tree(dir / "a"), std::vector<std::string>{}) << bad;
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  }
  // A ".." that stays inside is fine.
  TempDir dir;
  makeZip(dir / "ok.zip", {{"a/../b.txt", "b"}});
  ASSERT_TRUE(agentlib::Unzip(dir / "ok.zip", dir / "out"));
  EXPECT_EQ(ReadText(dir / "out/b.txt"), "b");
}

TEST(Unzip, DamagedArchivesFail) {
  TempDir dir;
  makeZip(dir / "pack.zip", {{"a.bin", "@100000"}}, "stored");
  std::string good = ReadText(dir / "pack.zip");
  std::string flipped = good;
  // The local header has 30 fixed bytes and the name a.bin takes 5, so this is data byte 500. The
  // entry is stored, not deflated, so the change leaves the size as it was and the checksum has to
  // catch it.
  flipped[30 + 5 + 500] ^= 0x55;  // a data byte of the only entry
  // A zip keeps its central directory at the end, so half an archive is reported just like a file
  // that was no zip at all.
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"not a zip", "MZ this is an executable", "not a zip archive (no central directory)"},
      {"cut in half", good.substr(0, good.size() / 2), "not a zip archive (no central directory)"},
      {"a changed byte", flipped, "zip entry a.bin is damaged (checksum or size mismatch)"},
  };
  for (const auto& k : cases) {
    WriteText(dir / "x.zip", k.bytes);
    auto st = agentlib::Unzip(dir / "x.zip", dir / ("out-" + k.name));
    ASSERT_FALSE(st) << k.name;
    EXPECT_EQ(st.error().Message(), k.want) << k.name;
  }
  EXPECT_FALSE(agentlib::Unzip(dir / "missing.zip", dir / "o"));
}

// Case, an extension, a space before it and a trailing dot make no difference to a device name.
// COM and LPT need exactly one digit, and 0 does not count, so COM1.msi is a device while COM0 and
// COM10 are ordinary names.
TEST(IsDeviceName, WindowsDevicesInAnyForm) {
  for (auto n : {"CON", "con", "nul.txt", "COM1.msi", "lpt9", "AUX .inf", "CONOUT$", "prn."}) {
    EXPECT_TRUE(agentlib::IsDeviceName(n)) << n;
  }
  for (auto n : {"CONSOLE", "COM0", "COM10", "nullable.txt", "lpt", "setup.exe"}) {
    EXPECT_FALSE(agentlib::IsDeviceName(n)) << n;
  }
}
