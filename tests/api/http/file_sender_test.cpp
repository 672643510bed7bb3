// The file sender over loopback: ranges, conditions, HEAD, types, memory content and pacing.
#include "api/http/file_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "api/http/http_date.h"
#include "api/http/router.h"
#include "api/http/throttled_writer.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using namespace std::chrono_literals;
using testing::Curl;
using testing::TestServer;

constexpr std::int64_t kMod = 1700000000;  // the test file's modification time

// The letters repeat every 26 bytes, so a slice taken one byte off never matches: offset 100 holds
// 'w' (100 % 26 = 22) and offset 101 holds 'x'.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The files the handlers serve. boot.wim holds the same 1000 bytes as data, so an expected body
// can be cut straight from data.
struct Files {
  olvenk::testing::TempDir dir;
  std::string data = pattern(1000);
  Files() {
    olvenk::testing::WriteText(dir / "boot.wim", data);
    olvenk::testing::WriteText(dir / "notes", "plain words\n");
    olvenk::testing::WriteText(dir / "blob", std::string("\x00\x01\x02binary", 9));
    olvenk::testing::WriteText(dir / "Index.HTML", "<html></html>");
    olvenk::testing::WriteText(dir / "empty.txt", "");
    // Sets access and modification time alike. It has to follow the write, which would set the
    // time to now and break the comparisons with kMod.
    timeval tv[2] = {{kMod, 0}, {kMod, 0}};
    ::utimes((dir / "boot.wim").c_str(), tv);
    ::mkdir((dir / "sub").c_str(), 0755);
  }
};

// The handlers keep references to f and memory, so both must outlive the router and the server
// built from it. The tests declare them first for that reason.
Router fileRouter(Files& f, const std::string& memory) {
  Router r;
  r.Handle("GET /f/{name}", [&f](Request& q, ResponseWriter& w) { ServeFile(q, w, f.dir / q.PathValue("name")); });
  // Here the name in the path does not choose the content: any name gets the same bytes dated
  // kMod, and only the content type can follow from it.
  r.Handle("GET /mem/{name}",
           [&memory](Request& q, ResponseWriter& w) { ServeContent(q, w, q.PathValue("name"), kMod, memory); });
  // The pace is set before ServeFile starts to write, so it covers the whole transfer.
  r.Handle("GET /slow/{name}", [&f](Request& q, ResponseWriter& w) {
    w.Throttle(200'000);
    ServeFile(q, w, f.dir / q.PathValue("name"));
  });
  return r;
}

// Runs one table of requests against the file on disk and the same bytes in memory, then checks
// that HEAD gives a GET's headers and nothing more.
TEST(FileSender, RangesAndConditions) {
  Files f;
  std::string memory = f.data;
  Router r = fileRouter(f, memory);
  TestServer s(r.AsHandler());
  const std::string mod = FormatHTTPDate(kMod), before = FormatHTTPDate(kMod - 60), after = FormatHTTPDate(kMod + 60);
  // One request and its expected reply; an empty contentRange stands for a reply without that
  // header.
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string body;
    std::string contentRange;
  };
  const std::string& d = f.data;
  // Positions are inclusive and the last byte is 999. So -5 means 995-999, a suffix or an end past
  // the file is clamped (-5000 gives 0-999, still as a 206), and a start at 1000 or an end before
  // the start gives 416 with only the size in Content-Range.
  const Case cases[] = {
      {{}, 200, d, ""},
      {{"Range: bytes=100-199"}, 206, d.substr(100, 100), "bytes 100-199/1000"},
      {{"Range: bytes=990-"}, 206, d.substr(990), "bytes 990-999/1000"},
      {{"Range: bytes=-5"}, 206, d.substr(995), "bytes 995-999/1000"},
      {{"Range: bytes=-5000"}, 206, d, "bytes 0-999/1000"},
      {{"Range: bytes=900-5000"}, 206, d.substr(900), "bytes 900-999/1000"},
      {{"Range: bytes=0-0"}, 206, d.substr(0, 1), "bytes 0-0/1000"},
      {{"Range: bytes=1000-"}, 416, "invalid range: failed to overlap\n", "bytes */1000"},
      {{"Range: bytes=5-1"}, 416, "invalid range: failed to overlap\n", "bytes */1000"},
      // A unit other than bytes is not understood, so the header is ignored; units ignore case.
      {{"Range: lines=1-2"}, 200, d, ""},
      {{"Range: items=1000-"}, 200, d, ""},
      {{"Range: Bytes=0-0"}, 206, d.substr(0, 1), "bytes 0-0/1000"},
      // Several ranges: the whole file.
      {{"Range: bytes=0-1,5-6"}, 200, d, ""},
      {{"If-Modified-Since: " + mod}, 304, "", ""},
      {{"If-Modified-Since: " + after}, 304, "", ""},
      {{"If-Modified-Since: " + before}, 200, d, ""},
      {{"If-Modified-Since: not a date"}, 200, d, ""},
      {{"If-Unmodified-Since: " + before}, 412, "", ""},
      {{"If-Unmodified-Since: " + mod}, 200, d, ""},
      // If-Range keeps the range only for the file's own date.
      {{"Range: bytes=0-9", "If-Range: " + mod}, 206, d.substr(0, 10), "bytes 0-9/1000"},
      {{"Range: bytes=0-9", "If-Range: " + before}, 200, d, ""},
  };
  // Both sources have the same bytes and the same date, so they must agree on every case.
  for (const char* base : {"/f/boot.wim", "/mem/boot.wim"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args;
      for (const auto& h : c.headers) args.insert(args.end(), {"-H", h});
      args.push_back(s.url(base));
      auto got = Curl(args);
      std::string what = std::string(base) + " " + (c.headers.empty() ? "" : c.headers[0]);
      EXPECT_EQ(got.status, c.status) << what;
      EXPECT_EQ(got.body, c.body) << what;
      EXPECT_EQ(got.header("Content-Range"), c.contentRange) << what;
      // Content-Length counts the bytes sent, not the file's size: 100 for bytes=100-199. The 304,
      // 412 and 416 replies are not held to these headers.
      if (c.status == 200 || c.status == 206) {
        EXPECT_EQ(got.header("Content-Length"), std::to_string(c.body.size())) << what;
        EXPECT_EQ(got.header("Last-Modified"), mod) << what;
        EXPECT_EQ(got.header("Accept-Ranges"), "bytes") << what;
      }
    }
  }
  // HEAD: the headers of a GET without the body.
  auto head = Curl({"-I", s.url("/f/boot.wim")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "1000");
  // On one connection the next reply follows the HEAD reply's headers directly.
  testing::RawConn c(s.port());
  // Both requests go out in one write. The second asks for the connection to close, which is what
  // ends the read below without waiting for the timeout.
  c.Send("HEAD /f/boot.wim HTTP/1.1\r\nHost: x\r\n\r\nGET /f/notes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string both = c.ReadUntilClose(std::chrono::seconds(5));
  auto end = both.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // The 4 skips the blank line that ends the HEAD reply. Had the server sent a body after it, file
  // bytes would stand here instead of the next status line.
  EXPECT_TRUE(both.substr(end + 4).starts_with("HTTP/1.1 200 OK\r\n")) << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nplain words\n")) << both;
  // HEAD honours a range too: 10 to 19 inclusive is 10 bytes.
  auto headRange = Curl({"-I", "-H", "Range: bytes=10-19", s.url("/f/boot.wim")});
  EXPECT_EQ(headRange.status, 206);
  EXPECT_EQ(headRange.header("Content-Length"), "10");
}

TEST(FileSender, TypesAndMissingFiles) {
  Files f;
  std::string memory = "{}";
  Router r = fileRouter(f, memory);
  TestServer s(r.AsHandler());
  // A known extension decides the type in any letter case and whatever the content: empty.txt has
  // no bytes to look at, and the /mem names all serve the same two characters.
  const std::pair<const char*, const char*> types[] = {
      {"/f/boot.wim", "application/octet-stream"},
      {"/f/notes", "text/plain; charset=utf-8"},  // sniffed
      {"/f/blob", "application/octet-stream"},    // sniffed
      {"/f/Index.HTML", "text/html; charset=utf-8"},
      {"/f/empty.txt", "text/plain; charset=utf-8"},
      {"/mem/app.js", "text/javascript; charset=utf-8"},
      {"/mem/font.woff2", "font/woff2"},
      {"/mem/favicon.svg", "image/svg+xml"},
  };
  for (auto [path, type] : types) {
    auto got = Curl({s.url(path)});
    EXPECT_EQ(got.status, 200) << path;
    EXPECT_EQ(got.header("Content-Type"), type) << path;
  }
  // A directory is answered just like a name that does not exist, so sub gives no listing and no
  // redirect.
  for (const char* missing : {"/f/none", "/f/sub"}) {
    auto got = Curl({s.url(missing)});
    EXPECT_EQ(got.status, 404) << missing;
    EXPECT_EQ(got.body, "404 page not found\n") << missing;
  }
  EXPECT_EQ(ContentTypeByName("install.ISO"), "application/octet-stream");
  EXPECT_EQ(ContentTypeByName("noext"), "");
  EXPECT_EQ(SniffContentType("<!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(SniffContentType("\x89PNG\r\n\x1a\nrest"), "image/png");
}

// Measures real time through the whole server; the pacing arithmetic itself is checked without a
// clock in the ThrottledWriter test below.
TEST(FileSender, ThrottledTransferKeepsItsPace) {
  Files f;
  olvenk::testing::WriteText(f.dir / "big.bin", pattern(500'000));
  std::string memory;
  Router r = fileRouter(f, memory);
  TestServer s(r.AsHandler());
  // 500,000 bytes at 200,000 bytes per second take at least 2.5 seconds.
  auto t0 = std::chrono::steady_clock::now();
  auto got = Curl({s.url("/slow/big.bin")});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(got.body.size(), 500'000u);
  // The lower bound leaves 0.1 second for measuring; the upper one catches a sender that waits far
  // longer than the rate asks for.
  EXPECT_GE(took, 2.4);
  EXPECT_LT(took, 6.0);
  // A range of a paced file is a normal range.
  auto part = Curl({"-H", "Range: bytes=100-199", s.url("/slow/big.bin")});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, pattern(500'000).substr(100, 100));
}

// A client that goes away in the middle of a large file (a machine switched off mid-download) must
// cost the server that one transfer, never the process.
TEST(FileSender, ClientGoneMidTransfer) {
  Files f;
  {
    std::ofstream big(f.dir / "big.bin", std::ios::binary);
    // Seeking to the last byte and writing it makes a file of 64 MiB with almost nothing stored.
    // The size matters: the transfer must still be under way when the client leaves. The enclosing
    // block closes the stream, so the byte is written out before the server starts.
    big.seekp((64 << 20) - 1);
    big.put('x');
  }
  std::string memory;
  Router r = fileRouter(f, memory);
  TestServer s(r.AsHandler());
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET /f/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    char buf[65536];
    // Waiting for the first bytes proves that the reply has begun, so the close below falls within
    // the transfer and not before it.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    // Odd rounds reset the connection, even rounds close it in the ordinary way, so the sender
    // meets both kinds of departure four times.
    if (i % 2) {
      linger hard{1, 0};  // a reset, as a vanished peer looks to the sender
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
  }
  // Gives the server time to run into its failing writes before it is asked for another file.
  std::this_thread::sleep_for(200ms);
  auto got = Curl({s.url("/f/notes")});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "plain words\n");
}

TEST(ThrottledWriter, WaitsUntilTheBytesWereDue) {
  using Clock = ThrottledWriter::Clock;
  // The times are passed in rather than read from a clock, so the waits below are exact and the
  // test never sleeps.
  auto t0 = Clock::time_point{};
  ThrottledWriter tw(10'000'000, t0);  // 80 Mbit/s
  // The wait is the moment the total so far was due, less the present: 1,000,000 bytes at
  // 10,000,000 a second are due at 100 ms. After the second write the total is due at 200 ms, so
  // at 150 ms 50 ms remain; the third is due at 300 ms, already past at 400 ms.
  EXPECT_EQ(tw.Wrote(1'000'000, t0), 100ms);
  EXPECT_EQ(tw.Wrote(1'000'000, t0 + 150ms), 50ms);
  EXPECT_EQ(tw.Wrote(1'000'000, t0 + 400ms), 0ns);  // behind schedule: no wait
  EXPECT_EQ(tw.Sent(), 3'000'000u);
  // The piece shrinks with the rate: of 1 MiB on offer, the fast writer takes 64 KiB and the one
  // at 2,000 bytes a second 1 KiB.
  EXPECT_EQ(tw.PieceSize(1 << 20), 64u << 10);
  ThrottledWriter slow(2'000, t0);
  EXPECT_EQ(slow.PieceSize(1 << 20), 1024u);
  // A rate of 0 means no limit: no wait however much was written, and pieces as large as asked
  // for.
  ThrottledWriter none(0, t0);
  EXPECT_EQ(none.Wrote(1 << 30, t0), 0ns);
  EXPECT_EQ(none.PieceSize(4096), 4096u);
}

}  // namespace
}  // namespace olvenk::http
