// The streaming multipart reader: delimiters across read edges, malformed forms, and a 2 GiB
// upload over loopback with the server's memory flat.
#include "api/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "api/http/json_reply.h"
#include "drip_reader.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using testing::Curl;
using testing::TestServer;

using testing::DripReader;

Headers formType(const std::string& boundary) {
  Headers h;
  h.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  return h;
}

// The line break after the body belongs to the delimiter that follows, not to the content, so the
// result must be followed by another part or by the closing boundary.
std::string part(const std::string& b, const std::string& disposition, const std::string& body) {
  return "--" + b + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + body + "\r\n";
}

// Reads r to its end with reads of at most size bytes.
Result<std::string> readIn(Reader& r, std::size_t size) {
  // size must be above zero: a read into an empty buffer gives 0 bytes, which the loop takes for
  // the end.
  std::string out, buf(size, '\0');
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// Sends one form through many pairs of read sizes. The result must not depend on where the reads
// happen to cut the body.
TEST(Multipart, FieldsThenFileAcrossEveryReadEdge) {
  const std::string b = "----olvenkBoundary7MA4YWxk";
  // File content with near-misses of the delimiter, one past the first 64 KiB (where large
  // reads take the body straight into the reader's buffer) and one cut right before the end.
  std::string nearMiss = "\r\n--" + b.substr(0, b.size() - 1);
  // Each near-miss matches the delimiter up to its last character, so the reader has to hold those
  // bytes back and then hand them over as content. The final "\r" stands right before the real
  // delimiter's own "\r\n" and must stay in the file.
  std::string file = "start\r\n--" + b.substr(0, 10) + "x\r\n-\r\n--\r\n" + std::string(300, '\0') + nearMiss + "x" +
                     std::string(70000, 'f') + nearMiss + "\r\n-" + std::string(1000, 'g') + nearMiss + "end\r";
  // The text before the first boundary is skipped. Two parts share the name ring, and one part
  // follows the file to show that the reader can go on after it.
  std::string body = "preamble to ignore\r\n" + part(b, "form-data; name=\"name\"", "Win 11 \"23H2\"") +
                     part(b, "form-data; name=\"ring\"", "first") + part(b, "form-data; name=\"ring\"", "pilot") +
                     part(b, "form-data; name=\"file\"; filename=\"C:\\\\isos\\\\Win11.iso\"", file) +
                     part(b, "form-data; name=\"after\"", "never read") + "--" + b + "--\r\n";
  struct Edge {
    std::size_t step;      // bytes the body hands out per read
    std::size_t readSize;  // bytes the part's reader asks for at a time
  };
  // A step of 1 splits the delimiter at every byte, while 1 << 20 hands out the whole body at
  // once. The odd sizes 97 and 70001 make the part's reads end at places unrelated to the steps.
  for (auto [step, readSize] : {Edge{1, 64 << 10}, Edge{2, 97}, Edge{3, 1 << 20}, Edge{5, 97}, Edge{64, 70001},
                                Edge{1000, 64 << 10}, Edge{1000, 97}, Edge{1 << 20, 1 << 20}, Edge{70000, 1 << 20}}) {
    SCOPED_TRACE(fmt::format("step {}, reads of {}", step, readSize));
    Request r("POST", "/api/isos", formType(b), "127.0.0.1:1", false, std::make_unique<DripReader>(body, step));
    // Collects the fields up to the first file part and stops there, leaving the file's content
    // unread in the request.
    auto up = MultipartFields(r);
    ASSERT_TRUE(up) << step << ": " << up.error().Message();
    // Three field parts come before the file, but the two named ring share one entry; after is not
    // among them because it lies behind the file.
    EXPECT_EQ(up->fields.size(), 2u);
    EXPECT_EQ(up->fields["name"], "Win 11 \"23H2\"");
    EXPECT_EQ(up->fields["ring"], "pilot");  // the later field replaces the earlier
    EXPECT_EQ(up->file.formName, "file");
    EXPECT_EQ(up->file.fileName, "Win11.iso");  // the folders a browser sent are dropped
    auto content = readIn(up->File(), readSize);
    ASSERT_TRUE(content);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 70 KB of content.
    EXPECT_TRUE(*content == file) << content->size() << " bytes instead of " << file.size();
    // The reader goes on to the next part and the end.
    auto next = up->reader->NextPart();
    // The outer result tells of a read error, the inner one whether there is another part, so both
    // are tested before use.
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->formName, "after");
    // The content of after was not read; NextPart has to pass over it to reach the closing
    // boundary.
    auto end = up->reader->NextPart();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
}

TEST(Multipart, MalformedForms) {
  const std::string b = "xyz";
  // An empty contentType stands for a correct multipart header with the boundary xyz, so those
  // cases fail on their body alone.
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    std::string error;
  };
  // The first two fail on the Content-Type, the next two are well formed but carry no file, and
  // the rest break the multipart syntax. A browser sends an empty file name when no file was
  // chosen, which is why that part counts as a field.
  const Case cases[] = {
      {"json body", "application/json", "{}", "Send the file as a multipart form upload"},
      {"no boundary", "multipart/form-data", "", "Send the file as a multipart form upload"},
      {"fields only", "", part(b, "form-data; name=\"a\"", "1") + "--xyz--\r\n", "No file was attached"},
      {"empty file name is a field", "", part(b, "form-data; name=\"file\"; filename=\"\"", "") + "--xyz--",
       "No file was attached"},
      {"no opening boundary", "", "hello world", "multipart: the body does not start with its boundary"},
      {"cut in a field", "", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc",
       "multipart: unexpected end of the body"},
      {"cut in a head", "", "--xyz\r\nContent-Disposition: form-da", "multipart: unexpected end of the body"},
      {"head line without colon", "", "--xyz\r\nnot a header\r\n\r\nx\r\n--xyz--", "multipart: malformed part header"},
      {"junk after boundary", "", "--xyzjunk\r\n", "multipart: malformed part header"},
      {"huge head", "", "--xyz\r\nX: " + std::string(20000, 'h') + "\r\n\r\n", "multipart: part header too large"},
  };
  for (const auto& c : cases) {
    Headers h = c.contentType.empty() ? formType(b) : Headers();
    if (!c.contentType.empty()) h.Set("Content-Type", c.contentType);
    Request r("POST", "/", h, "127.0.0.1:1", false, std::make_unique<StringReader>(c.body));
    auto up = MultipartFields(r);
    ASSERT_FALSE(up) << c.what;
    EXPECT_EQ(up.error().Message(), c.error) << c.what;
  }
  // A file part cut before its closing delimiter fails while streaming.
  Request r(
      "POST", "/", formType(b), "127.0.0.1:1", false,
      std::make_unique<StringReader>("--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.iso\"\r\n\r\n" +
                                     std::string(100000, 'z')));
  // This succeeds because the part's head is complete. The cut shows only when the content is
  // read, so a caller must not take the bytes received for a whole file until the read has ended
  // without an error.
  auto up = MultipartFields(r);
  ASSERT_TRUE(up);
  auto content = ReadAll(up->File());
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().Message(), "multipart: unexpected end of the body");
}

// Also covers the encoded form of a file name and the parsing of the boundary parameter.
TEST(Multipart, LongFieldIsCutAt64KiB) {
  const std::string b = "bb";
  std::string body = part(b, "form-data; name=\"notes\"", std::string(100000, 'n')) +
                     part(b, "form-data; name=\"file\"; filename*=UTF-8''caf%C3%A9.iso", "data") + "--bb--";
  Request r("POST", "/", formType(b), "127.0.0.1:1", false, std::make_unique<StringReader>(body));
  auto up = MultipartFields(r);
  ASSERT_TRUE(up) << up.error().Message();
  // The field is cut without an error, and the remaining 34,464 bytes are passed over, or the file
  // part behind it would not be found.
  EXPECT_EQ(up->fields["notes"].size(), 65536u);
  // The filename* form carries percent-encoded UTF-8: %C3%A9 is the two bytes of é.
  EXPECT_EQ(up->file.fileName, "café.iso");
  EXPECT_EQ(*ReadAll(up->File()), "data");
  // The media type is matched in any letter case, and quotes around the boundary are removed,
  // which lets it hold a space.
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
  EXPECT_FALSE(MultipartBoundary("text/plain; boundary=x"));
}

// Gives the number after field in the process's status, which Linux reports in kB, or -1 when no
// line starts with it. field must include the colon; atol skips the blanks that follow.
long statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

TEST(Multipart, TwoGiBUploadStreamsWithFlatMemory) {
  olvenk::testing::TempDir tmp;
  // 2,147,483,648 bytes, one more than a signed 32-bit integer can hold, so a size kept in an int
  // would show up here too.
  const std::uint64_t size = 2ull << 30;
  std::string path = tmp / "big.iso";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: reads as zeros
  ::pwrite(fd, "HEAD", 4, 0);
  ::pwrite(fd, "TAIL", 4, static_cast<off_t>(size - 4));
  ::close(fd);

  // The handler reads the file through one buffer of 1 MiB and keeps only totals and a few bytes,
  // so any large growth in memory would come from the reader or the server beneath it.
  TestServer s([](Request& q, ResponseWriter& w) {
    auto up = MultipartFields(q);
    if (!up) return WriteErr(w, 400, up.error().Message());
    std::vector<char> buf(1 << 20);
    std::uint64_t total = 0, nonZero = 0;
    std::string first, last;
    for (;;) {
      auto n = up->File().Read(buf);
      if (!n) return WriteErr(w, 400, n.error().Message());
      if (*n == 0) break;
      if (total == 0) first.assign(buf.data(), 4);
      // The file is zeros except for the four letters at either end, so exactly 8 bytes must be
      // counted; a stray delimiter byte or a lost piece would change this or the total.
      nonZero += *n - static_cast<std::uint64_t>(std::count(buf.begin(), buf.begin() + static_cast<long>(*n), '\0'));
      if (*n >= 4) last.assign(buf.data() + *n - 4, 4);
      total += *n;
    }
    WriteJSON(w, 200,
              fmt::format(R"({{"name":{},"file":{},"size":{},"nonZero":{},"first":{},"last":{}}})",
                          JSONString(up->fields["name"]), JSONString(up->file.fileName), total, nonZero,
                          JSONString(first), JSONString(last)));
  });
  // VmHWM is the peak resident size, so a buffer freed before the second reading still counts. The
  // handler runs in this process, which makes its own status the right one to read.
  long before = statusKiB("VmHWM:");
  auto got = Curl({"-F", "name=Windows 11", "-F", "file=@" + path, s.url("/api/isos")}, std::chrono::minutes(5));
  long after = statusKiB("VmHWM:");
  ASSERT_EQ(got.status, 200) << got.err << got.body;
  EXPECT_EQ(got.body,
            fmt::format(R"({{"name":"Windows 11","file":"big.iso","size":{},"nonZero":8,"first":"HEAD","last":"TAIL"}})"
                        "\n",
                        size));
  // The peak resident size grew by far less than the upload (2048 MiB); the allowance covers
  // the sanitizer's quarantine of freed buffers.
  EXPECT_LT(after - before, 96 * 1024) << "VmHWM grew by " << (after - before) / 1024 << " MiB";
}

}  // namespace
}  // namespace olvenk::http
