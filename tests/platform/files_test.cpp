/*
 * Runs the file functions against real files in a temporary folder: examining a path, appending,
 * creating without overwriting, and reading in order or at an offset. Failures are checked for the
 * operation and path in the message as well as for the system error number. Several tests turn on
 * the difference between a name and the file behind it, with links, dangling links and a file
 * renamed while open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "platform/clock.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;

namespace {

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so the
// result compares directly with 0600.
unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The message is checked up to the colon, since the wording after it is the system's; the error
// number settles the cause.
void expectSystemError(const Error& e, const std::string& prefix, int err) {
  EXPECT_TRUE(e.Message().starts_with(prefix + ": ")) << e.Message();
  EXPECT_EQ(e.SysErrno(), err) << e.Message();
}

}  // namespace

TEST(FileStat, KindSizeAndModificationOfEachKindOfPath) {
  TempDir d;
  WriteText(d / "f", "12345");
  // The access time comes first, the modification time second. They differ in their nanoseconds,
  // so reading the wrong one would show.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "f").c_str(), times, 0), 0);
  std::filesystem::create_symlink(d / "f", d / "link");

  for (const std::string name : {"f", "link"}) {  // a link is followed to its file
    auto f = platform::Stat(d / name);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_TRUE(f->IsRegular());
    EXPECT_FALSE(f->IsDir());
    EXPECT_EQ(f->size, 5u);
    EXPECT_EQ(f->modSeconds, 1700000000);
    EXPECT_EQ(f->modNanoseconds, 123456789);
    const Time t = f->ModTime();
    EXPECT_EQ(t.Unix(), 1700000000);
    EXPECT_EQ(t.Nanosecond(), 123456789);
    // The offset is the one in force at that instant, not today's, which may differ through
    // daylight saving time.
    EXPECT_EQ(t.Offset(), platform::LocalOffset(1700000000));
  }

  auto dir = platform::Stat(d.path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->IsDir());
  // A character device is neither a regular file nor a folder.
  auto dev = platform::Stat("/dev/null");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->kind, platform::FileKind::kOther);

  auto missing = platform::Stat(d / "none");
  ASSERT_FALSE(missing);
  expectSystemError(missing.error(), "stat " + (d / "none"), ENOENT);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  // The link itself exists, but Stat follows it and finds nothing.
  std::filesystem::create_symlink(d / "none", d / "dangling");
  EXPECT_FALSE(platform::Stat(d / "dangling"));
}

TEST(AppendFile, CreatesWithModeAppendsAndKeepsConcurrentLinesWhole) {
  TempDir d;
  const std::string p = d / "log";
  ASSERT_TRUE(platform::AppendFile(p, "", 0600));  // only creates
  EXPECT_EQ(ReadText(p), "");
  EXPECT_EQ(modeOf(p), 0600u);
  ASSERT_TRUE(platform::AppendFile(p, "one\n", 0644));
  ASSERT_TRUE(platform::AppendFile(p, "two\n", 0644));
  EXPECT_EQ(ReadText(p), "one\ntwo\n");
  EXPECT_EQ(modeOf(p), 0600u);  // an existing file keeps its mode

  // Lines appended from many threads at once come out whole, none lost.
  const std::string shared = d / "shared";
  // 8 threads write 200 lines each, 1600 in all. A line is one letter and 300 dots, so torn or
  // mixed lines fail the length or dot check, and lost ones show in the count per letter.
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the captures by reference stay
    // valid because the threads are joined within this test.
    ts.emplace_back([&, t] {
      const std::string line = std::string(1, static_cast<char>('a' + t)) + std::string(300, '.') + "\n";
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(platform::AppendFile(shared, line, 0640));
    });
  }
  for (auto& t : ts) t.join();
  std::map<char, int> seen;
  for (const auto& line : Split(ReadText(shared), "\n")) {
    // The final newline leaves an empty last piece after the split.
    if (line.empty()) continue;
    ASSERT_EQ(line.size(), 301u);
    ASSERT_EQ(line.substr(1), std::string(300, '.'));
    seen[line[0]]++;
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [c, n] : seen) EXPECT_EQ(n, kLines) << c;

  // Appending creates a missing file but not the folders above it.
  auto bad = platform::AppendFile(d / "no/such/dir", "x", 0640);
  ASSERT_FALSE(bad);
  expectSystemError(bad.error(), "open " + (d / "no/such/dir"), ENOENT);
}

TEST(FileWriterCreateNew, NeverWritesIntoAPathThatExists) {
  TempDir d;
  auto w = platform::FileWriter::CreateNew(d / "new", 0600);
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_TRUE(w->Write("secret"));
  ASSERT_TRUE(w->Commit());
  EXPECT_EQ(ReadText(d / "new"), "secret");
  EXPECT_EQ(modeOf(d / "new"), 0600u);

  // A file, or a link even to nowhere, is left as it was.
  std::filesystem::create_symlink(d / "target", d / "dangling");
  // A dangling link counts as existing here, although Stat fails on one. Following it would have
  // created the target, which the last check rules out.
  for (const std::string name : {"new", "dangling"}) {
    auto again = platform::FileWriter::CreateNew(d / name, 0600);
    ASSERT_FALSE(again) << name;
    expectSystemError(again.error(), "open " + (d / name), EEXIST);
    EXPECT_TRUE(platform::IsExist(again.error()));
  }
  EXPECT_EQ(ReadText(d / "new"), "secret");
  EXPECT_FALSE(std::filesystem::exists(d / "target"));
}

TEST(FileReader, ReadsInOrderAndAtOffsets) {
  TempDir d;
  const std::string p = d / "data";
  std::string text;
  for (int i = 0; i < 30000; ++i) text += static_cast<char>('a' + i % 26);
  WriteText(p, text);
  auto f = platform::FileReader::Open(p);
  ASSERT_TRUE(f) << f.error().Message();

  std::string got;
  // Smaller than the file, so the loop needs at least eight reads: seven full ones make 28672
  // bytes and leave 1328.
  std::vector<char> buf(4096);
  for (;;) {
    auto n = f->Read(buf);
    ASSERT_TRUE(n) << n.error().Message();
    // Zero bytes mean the end of the file, not an error.
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, text);

  struct Case {
    std::uint64_t off;
    std::size_t len;
    std::size_t want;  // bytes read
  };
  // A read across the end is cut short: 100 bytes at 29990 give 10. At or past the end it gives 0
  // without an error, even at an offset where adding the length would overflow 64 bits.
  const std::vector<Case> cases = {{0, 10, 10},    {29990, 100, 10},  {30000, 10, 0},
                                   {40000, 10, 0}, {5, 29995, 29995}, {UINT64_MAX - 4, 10, 0}};
  for (const auto& c : cases) {
    std::string part(c.len, '\0');
    // The loop above left the reader at the end of the file, so these reads must go by their own
    // offset and not by that position.
    auto n = f->ReadAt(part, c.off);
    ASSERT_TRUE(n) << c.off;
    ASSERT_EQ(*n, c.want) << c.off;
    // substr throws when its start lies past the end, so the offset is capped at the text's size.
    EXPECT_EQ(part.substr(0, *n), text.substr(std::min<std::size_t>(c.off, text.size()), c.want)) << c.off;
  }

  // The open file is the one examined, even once another has taken its name.
  std::filesystem::rename(p, d / "moved");
  WriteText(p, "short");
  auto info = f->Info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->size, text.size());

  auto missing = platform::FileReader::Open(d / "none");
  ASSERT_FALSE(missing);
  expectSystemError(missing.error(), "open " + (d / "none"), ENOENT);
  // Opening a folder for reading succeeds and the first read is what fails, so Info still works on
  // it.
  auto dir = platform::FileReader::Open(d.path());
  ASSERT_TRUE(dir);
  auto dirRead = dir->Read(buf);
  ASSERT_FALSE(dirRead);
  expectSystemError(dirRead.error(), "read " + d.path(), EISDIR);
  auto dirInfo = dir->Info();
  ASSERT_TRUE(dirInfo);
  EXPECT_TRUE(dirInfo->IsDir());
}
