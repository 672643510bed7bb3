// Request framing on the wire: Transfer-Encoding shapes that leave a body's end unknown are
// refused and the connection closes, so nothing after them is served as another request.
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/http/request.h"
#include "api/http/server.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConn;
using testing::TestServer;

TEST(Framing, TransferEncodingThatCannotFrameTheBodyIsRefusedAndCloses) {
  std::mutex mu;
  std::vector<std::string> served;
  TestServer s([&](Request& q, ResponseWriter& w) {
    auto body = q.ReadBody(1 << 20);
    std::lock_guard lk(mu);
    served.push_back(q.Path() + " " + (body ? *body : "error: " + body.error().Message()));
    (void)w.Write("ok");
  });
  // What a smuggler puts after the head: read as a second request, it would be answered.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status;  // of the one reply
  };
  const Case cases[] = {
      {"gzip alone", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, "400"},
      {"chunked then gzip",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" + smuggled, "400"},
      {"chunked twice",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + smuggled, "400"},
      {"gzip in a second field",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled,
       "400"},
      {"empty coding list", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ,\r\n\r\n" + smuggled, "400"},
      {"any coding in HTTP/1.0",
       "POST /a HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "400"},
      {"with a Content-Length too",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       "400"},
      // The body's end is known, but the coding before chunked is not implemented.
      {"gzip then chunked",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + smuggled,
       "501"},
  };
  for (const auto& c : cases) {
    RawConn conn(s.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.what;
    std::string got = conn.ReadUntilClose(5s);
    EXPECT_TRUE(conn.closed()) << c.what;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << ": " << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.what << ": a second reply";
  }
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(served.empty()) << served.front();
  }

  // chunked alone, in any case, frames the body and keeps the connection for the next request.
  RawConn ok(s.port());
  ASSERT_TRUE(
      ok.Send("POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + smuggled));
  std::string both = ok.ReadUntil("okHTTP/1.1 200 OK", 5s);
  EXPECT_NE(both.find("ok", both.find("okHTTP/1.1") + 2), std::string::npos) << both;
  std::lock_guard lk(mu);
  EXPECT_EQ(served, (std::vector<std::string>{"/b abc", "/smuggled "}));
}

}  // namespace
}  // namespace olvenk::http
