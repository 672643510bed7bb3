// The server over loopback with curl and raw sockets: routing outcomes, request accessors,
// failures in handlers, body limits, streaming replies, time-outs, shutdown and binding errors.
#include "api/http/server.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "api/http/json_reply.h"
#include "api/http/read_json.h"
#include "api/http/reply.h"
#include "api/http/router.h"
#include "log/logger.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using namespace std::chrono_literals;
using testing::Curl;
using testing::RawConn;
using testing::TestServer;

// The steady clock is not moved by changes of the system time, so the bounds in the time-out tests
// hold even if the wall clock is adjusted.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(Server, RoutesAndRequestAccessors) {
  Router r;
  // This route catches whatever no other pattern takes, including known API paths with an
  // unregistered method, and so it has to tell API paths from pages itself.
  r.Handle("/", [](Request& q, ResponseWriter& w) {
    if (q.Path().starts_with("/api/")) return PlainError(w, 404, "404 page not found");
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    (void)w.Write("<p>page</p>");
  });
  r.Handle("GET /api/clients/{id}", [](Request& q, ResponseWriter& w) {
    w.SetHeader("X-Set-Late", "1");
    w.WriteHeader(200);
    // Headers may still change after the status was decided, until the first byte goes out.
    w.SetHeader("X-Set-Later", "2");
    WriteJSON(
        w, 200,
        fmt::format(
            R"({{"id":{},"method":{},"path":{},"raw":{},"q":{},"hdr":{},"cookie":{},"host":{},"tls":{},"remote":{}}})",
            JSONString(q.PathValue("id")), JSONString(q.Method()), JSONString(q.Path()), JSONString(q.RawQuery()),
            JSONString(q.Query("q")), JSONString(q.HeaderValue("x-test")), JSONString(q.Cookie("sid").value_or("-")),
            JSONString(q.Host()), q.TLS() ? "true" : "false", JSONString(q.RemoteAddr().substr(0, 10))));
  });
  TestServer s(r.AsHandler());

  auto got = Curl({"-H", "X-Test: hello", "-b", "sid=abc", s.url("/api/clients/a%20b?q=x+y&z=1")});
  ASSERT_EQ(got.status, 200) << got.err;
  EXPECT_EQ(got.body,
            fmt::format(R"({{"id":"a b","method":"GET","path":"/api/clients/a b","raw":"q=x+y\u0026z=1","q":"x y",)"
                        R"("hdr":"hello","cookie":"abc","host":"127.0.0.1:{}","tls":false,"remote":"127.0.0.1:"}})"
                        "\n",
                        s.port()));
  EXPECT_EQ(got.header("X-Set-Late"), "1");
  EXPECT_EQ(got.header("X-Set-Later"), "2");
  // A reply this small is held until the handler returns, so its length is known and it isn't sent
  // in chunks.
  EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body.size()));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // A known API path with a method nobody registered reaches "/", which answers 404.
      {{"-X", "DELETE", s.url("/api/clients/x")}, 404, "404 page not found\n"},
      {{s.url("/api/nothing")}, 404, "404 page not found\n"},
      {{s.url("/clients/x")}, 200, "<p>page</p>"},
  };
  for (const auto& c : cases) {
    auto rep = Curl(c.args);
    EXPECT_EQ(rep.status, c.status) << c.args.back();
    EXPECT_EQ(rep.body, c.body) << c.args.back();
  }
  // GET serves HEAD: the headers with the length a GET would have, no body.
  auto head = Curl({"-I", s.url("/clients/x")});
  EXPECT_EQ(head.status, 200);
  // "<p>page</p>" is 11 bytes long.
  EXPECT_EQ(head.header("Content-Length"), "11");
  EXPECT_EQ(head.body.find("<p>"), std::string::npos);

  // Unclean paths are redirected before any handler sees them, keeping the query.
  auto redir = Curl({"--path-as-is", s.url("/boot/../api/clients/7?q=1")});
  EXPECT_EQ(redir.status, 301);
  EXPECT_EQ(redir.header("Location"), "/api/clients/7?q=1");
  // The path is decoded before it is cleaned: "/api%2F..%2Fboot/x" becomes "/api/../boot/x" and
  // then "/boot/x", so encoded slashes can't hide a "..". Without --path-as-is curl would remove
  // plain dot segments itself before sending.
  redir = Curl({"--path-as-is", s.url("/api%2F..%2Fboot/x")});
  EXPECT_EQ(redir.status, 301);
  EXPECT_EQ(redir.header("Location"), "/boot/x");
}

TEST(Server, MalformedRequestsGet400) {
  TestServer s([](Request&, ResponseWriter& w) { (void)w.Write("ok"); });
  // A bad escape, a target without a leading slash, and a line that is no request line. The
  // handler answers "ok" to everything, so a 400 shows that the request was refused before
  // reaching it.
  for (std::string req :
       {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET nopath HTTP/1.1\r\nHost: x\r\n\r\n", "BROKEN\r\n\r\n"}) {
    RawConn c(s.port());
    ASSERT_TRUE(c.Send(req));
    std::string got = c.ReadUntilClose(5s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << req << " -> " << got;
  }
  // A head over the limit gets 431.
  RawConn c(s.port());
  // The value alone exceeds the limit by 10 bytes, so the result doesn't depend on how the rest of
  // the head is counted.
  std::string huge =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(limits::kMaxHeaderBytes + 10, 'a') + "\r\n\r\n";
  // The send may fail partway if the server stops reading early, so its result isn't asserted; the
  // reply is what counts.
  c.Send(huge);
  EXPECT_TRUE(c.ReadUntilClose(5s).starts_with("HTTP/1.1 431 "));
}

TEST(Server, HandlerThatThrowsGetsTheHookAndServingGoesOn) {
  // The hook runs on a server thread while the test thread reads the list later, so both sides
  // take this lock.
  std::mutex mu;
  std::vector<std::string> failures;
  ServerOptions o;
  o.onPanic = [&](Request& q, ResponseWriter& w, const std::string& failure, const std::string& stack) {
    std::lock_guard lk(mu);
    // The suffix makes a missing stack visible: the exact comparison at the end of the loop would
    // then fail.
    failures.push_back(q.Method() + " " + q.Path() + ": " + failure + (stack.empty() ? " (no stack)" : ""));
    WriteErr(w, 500, "Something went wrong on the server. Details are in the server log.");
  };
  Router r;
  r.Handle("GET /boom", [](Request&, ResponseWriter& w) {
    // The half-made reply is dropped.
    w.SetHeader("Content-Type", "text/csv");
    w.WriteHeader(201);
    (void)w.Write("partial");
    // The 201, the CSV type and the text can still be taken back because so little was written
    // that nothing has gone out yet. The client must see just the hook's reply.
    throw std::runtime_error("index out of range");
  });
  r.Handle("GET /fine", [](Request&, ResponseWriter& w) { (void)w.Write("fine"); });
  TestServer s(r.AsHandler(), o);

  // Alternating the two routes shows that a failure costs no worker and leaves no state behind for
  // the next request.
  for (int i = 0; i < 3; i++) {
    auto boom = Curl({s.url("/boom")});
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.body, "{\"error\":\"Something went wrong on the server. Details are in the server log.\"}\n");
    EXPECT_EQ(boom.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(Curl({s.url("/fine")}).body, "fine");
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], "GET /boom: index out of range");

  // Without a hook the server logs the failure and answers 500 itself.
  auto lines = std::make_shared<log::MemoryLines>();
  ServerOptions quiet;
  quiet.logger = log::Logger::Memory("http", lines);
  // An int is no std::exception and has no message to report, so the log falls back to "unknown
  // exception".
  TestServer d([](Request&, ResponseWriter&) { throw 42; }, quiet);
  EXPECT_EQ(Curl({d.url("/x")}).status, 500);
  EXPECT_NE(lines->Text().find("panic on GET /x: unknown exception"), std::string::npos) << lines->Text();
}

TEST(Server, JSONBodiesUpTo4MiB) {
  // as_string() relies on the document being a JSON string. The one accepted body is, and the
  // others fail in ReadJSON first.
  TestServer s([](Request& q, ResponseWriter& w) {
    auto v = ReadJSON(q);
    if (!v) return WriteErr(w, 400, v.error().Message());
    WriteJSON(w, 200, fmt::format(R"({{"len":{}}})", v->as_string().size()));
  });
  olvenk::testing::TempDir tmp;
  // A JSON string of exactly 4 MiB (quotes included), then one byte more.
  std::string exact = "\"" + std::string(limits::kMaxJSONBody - 2, 'a') + "\"";
  olvenk::testing::WriteText(tmp / "exact.json", exact);
  // Trailing white space is valid JSON, so the size limit is the one thing that can refuse this
  // file.
  olvenk::testing::WriteText(tmp / "over.json", exact + " ");
  olvenk::testing::WriteText(tmp / "bad.json", "{\"a\":");
  olvenk::testing::WriteText(tmp / "empty.json", "");

  // --data-binary sends the file byte for byte.
  auto ok = Curl({"--data-binary", "@" + (tmp / "exact.json"), s.url("/")});
  EXPECT_EQ(ok.status, 200);
  // The two quotes count against the limit but not towards the string: 4194304 - 2 = 4194302.
  EXPECT_EQ(ok.body, fmt::format("{{\"len\":{}}}\n", limits::kMaxJSONBody - 2));
  for (const char* f : {"over.json", "bad.json", "empty.json"}) {
    auto bad = Curl({"--data-binary", "@" + (tmp / f), s.url("/")});
    EXPECT_EQ(bad.status, 400) << f;
    EXPECT_TRUE(bad.body.starts_with("{\"error\":\"The request was not valid JSON: ")) << f << ": " << bad.body;
  }
  // Sent chunked, without a length, the limit still holds.
  auto chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + (tmp / "over.json"), s.url("/")});
  // With no announced length there is nothing to refuse up front, so the limit has to be applied
  // to the bytes as they are read.
  EXPECT_EQ(chunked.status, 400);
  EXPECT_NE(chunked.body.find("request body too large"), std::string::npos);
}

TEST(Server, BlockingHandlerDoesNotStallOthers) {
  // These must be declared before the server, because its handlers hold references to them and may
  // still run while it is being torn down.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ServerOptions o;
  o.ioThreads = 1;
  // Three slow requests outnumber the single starting worker, so "/fast" is answered in time only
  // if the pool grows.
  o.minWorkers = 1;
  Router r;
  r.Handle("GET /slow", [&](Request&, ResponseWriter& w) {
    std::unique_lock lk(mu);
    // The predicate guards against spurious wake-ups, and the 10 s limit lets the test end even if
    // the release never comes.
    cv.wait_for(lk, 10s, [&] { return release; });
    (void)w.Write("slow");
  });
  r.Handle("GET /fast", [](Request&, ResponseWriter& w) { (void)w.Write("fast"); });
  TestServer s(r.AsHandler(), o);
  std::vector<std::future<testing::Reply>> slow;
  // The async policy matters: a deferred call would run no earlier than get(), after the release,
  // and nothing would block.
  for (int i = 0; i < 3; i++) slow.push_back(std::async(std::launch::async, [&] { return Curl({s.url("/slow")}); }));
  // Gives the slow requests time to get into their handlers before the fast one is sent.
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Curl({s.url("/fast")}).body, "fast");
  // Well below the 10 s the slow handlers may wait, so a request queued behind them would fail
  // this check.
  EXPECT_LT(secondsSince(t0), 3.0);
  {
    // Setting the flag under the lock closes the gap in which a handler has tested it but isn't
    // waiting yet and would miss the notification.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow");
}

TEST(Server, InlineRoutesAnswerWhileEveryWorkerIsBusy) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ServerOptions o;
  o.ioThreads = 1;
  o.minWorkers = 1;
  // With the pool capped at one worker, a single slow request occupies all of it.
  o.maxWorkers = 1;
  // The decision looks at the path alone, so it says yes to the POST as well. It is the body that
  // sends that request to a worker.
  o.runsInline = [](const Request& q) { return q.Path().starts_with("/quick"); };
  Router r;
  r.Handle("GET /slow", [&](Request&, ResponseWriter& w) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 20s, [&] { return release; });
    (void)w.Write("slow");
  });
  // Inline: answered on the network thread, its whole reply (far beyond the 64 KiB that are
  // otherwise sent as written) kept until it returns.
  r.Handle("GET /quick", [](Request&, ResponseWriter& w) { (void)w.Write(std::string(1 << 20, 'q')); });
  // A request with a body goes to a worker even on an inline route: reading may wait.
  r.Handle("POST /quick", [](Request& q, ResponseWriter& w) {
    auto body = q.ReadBody(1 << 20);
    (void)w.Write(body ? "read " + *body : body.error().Message());
  });
  TestServer s(r.AsHandler(), o);
  auto slow = std::async(std::launch::async, [&] { return Curl({s.url("/slow")}); });
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  auto quick = Curl({s.url("/quick")});
  // The limit is far under the 20 s the slow handler may hold the worker, so passing means that no
  // worker was needed.
  EXPECT_LT(secondsSince(t0), 5.0);
  EXPECT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body, std::string(1 << 20, 'q'));
  EXPECT_EQ(quick.header("Content-Length"), std::to_string(1 << 20));
  auto posted = std::async(std::launch::async, [&] { return Curl({"--data-binary", "abc", s.url("/quick")}); });
  // A time-out is the wanted outcome: the POST must still be queued for the one busy worker. An
  // answer by now would mean it ran elsewhere.
  EXPECT_EQ(posted.wait_for(500ms), std::future_status::timeout) << "the body was read on the network thread";
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(slow.get().body, "slow");
  // Once released, the worker finishes the slow reply and is free to take the waiting POST.
  EXPECT_EQ(posted.get().body, "read abc");
}

TEST(Server, BodiesAreReadStraightFromTheSocket) {
  Router r;
  // Reads the body in odd pieces and answers its size and a checksum of its bytes.
  r.Handle("POST /sum", [](Request& q, ResponseWriter& w) {
    // The buffer size shares no factor with the 23-byte pattern of the body sent below, so pieces
    // and pattern don't line up and a lost or repeated piece changes the result.
    std::string buf(997, '\0');
    std::uint64_t size = 0, sum = 0;
    for (;;) {
      auto n = q.Body().Read(buf);
      // Read gives a byte count, zero at the end of the body, or an error. A fault in the body
      // sent by the client is answered with 400, anything else with 500.
      if (!n) return WriteErr(w, n.error().Is(ErrRequestBody) ? 400 : 500, n.error().Message());
      if (*n == 0) break;
      // The sum depends on order as well as content: "ab" gives 97 * 31 + 98 = 3105, "ba" gives
      // 3135. It overflows for long bodies, but unsigned arithmetic wraps the same way on both
      // sides.
      for (std::size_t i = 0; i < *n; i++) sum = sum * 31 + static_cast<unsigned char>(buf[i]);
      size += *n;
    }
    (void)w.Write(fmt::format("{} {}", size, sum));
  });
  r.Handle("GET /next", [](Request&, ResponseWriter& w) { (void)w.Write("next"); });
  TestServer s(r.AsHandler());

  std::string body;
  for (int i = 0; i < 300000; i++) body.push_back(static_cast<char>('a' + i % 23));
  std::uint64_t want = 0;
  for (unsigned char c : body) want = want * 31 + c;
  // Part of the body comes with the head, the rest later together with a pipelined request,
  // which must not be taken for body bytes.
  RawConn c(s.port());
  ASSERT_TRUE(c.Send(fmt::format("POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", body.size()) +
                     body.substr(0, 10)));
  std::this_thread::sleep_for(100ms);
  // The remaining 299990 bytes and the next request go out in one send, so the server may receive
  // body and following head in the same read.
  ASSERT_TRUE(c.Send(body.substr(10) + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got = c.ReadUntil("next", 10s);
  // The second status line has to follow the first reply's text directly. Body bytes left over or
  // taken from the second request would change the size, the sum or this seam.
  EXPECT_NE(got.find(fmt::format("\r\n\r\n{} {}HTTP/1.1 200 OK", body.size(), want)), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nnext")) << got;

  // A client that stops before the announced end gets the body error of its own making.
  RawConn cut(s.port());
  ASSERT_TRUE(cut.Send("POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789"));
  ::shutdown(cut.fd(), SHUT_WR);
  // Only the sending half of the socket was shut, after 10 of 1000 bytes, so the server sees an
  // early end while the client can still read the answer.
  std::string refused = cut.ReadUntilClose(10s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ")) << refused;
  EXPECT_NE(refused.find("connection closed"), std::string::npos) << refused;
}

TEST(Server, StreamedReplies) {
  Router r;
  // A CSV export of 100,000 rows pulled piece by piece.
  r.Handle("GET /export.csv", [](Request&, ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/csv; charset=utf-8");
    // The producer is called after the handler has returned, so the row counter lives on the heap
    // and is owned by the lambda.
    auto row = std::make_shared<int>(0);
    w.Stream([row]() -> Result<std::string> {
      std::string piece;
      // Each call yields up to 1000 rows, so 100 calls cover the export. The next one adds
      // nothing, and that empty piece ends the stream.
      for (int i = 0; i < 1000 && *row < 100000; i++, (*row)++) piece += fmt::format("{},host-{},done\n", *row, *row);
      return piece;
    });
  });
  // A handler writing more than the buffer holds: the reply goes out as it is written.
  r.Handle("GET /written", [](Request&, ResponseWriter& w) {
    std::string piece(4096, 'w');
    for (int i = 0; i < 256; i++) {
      // A failed write means the reply can't be delivered any more, so the handler stops
      // producing.
      if (!w.Write(piece)) return;
    }
  });
  TestServer s(r.AsHandler());
  auto csv = Curl({s.url("/export.csv")});
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(csv.body.starts_with("0,host-0,done\n1,host-1,done\n"));
  EXPECT_TRUE(csv.body.ends_with("99999,host-99999,done\n"));
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 100000);

  auto written = Curl({s.url("/written")});
  EXPECT_EQ(written.body.size(), 256u * 4096u);
  // The headers leave before the total of 1 MiB is known, which rules out a Content-Length.
  EXPECT_EQ(written.header("Transfer-Encoding"), "chunked");
  // HTTP/1.0 has no chunks: the body ends with the connection.
  auto old = Curl({"--http1.0", s.url("/written")});
  EXPECT_EQ(old.body.size(), 256u * 4096u);
}

TEST(Server, HeaderAndIdleTimeouts) {
  ServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 600ms;
  TestServer s([](Request&, ResponseWriter& w) { (void)w.Write("ok"); }, o);

  // A head that never completes is dropped after the header time-out.
  RawConn slow(s.port());
  // The blank line that ends a head is left out, so the server keeps waiting for more header
  // lines.
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: x\r\n"));
  auto t0 = std::chrono::steady_clock::now();
  slow.ReadUntilClose(5s);
  EXPECT_TRUE(slow.closed());
  EXPECT_LT(secondsSince(t0), 2.0);

  // A kept-alive connection serves a second request, then closes after the idle time-out,
  // which is longer than the header time-out.
  RawConn keep(s.port());
  ASSERT_TRUE(keep.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  keep.ReadUntil("ok", 5s);
  // The pause lies between the two limits, 300 ms and 600 ms. If the header time-out also ran
  // between requests, the connection would be gone before the second one.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(keep.Send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string two = keep.ReadUntil("okHTTP", 100ms);
  t0 = std::chrono::steady_clock::now();
  std::string rest = keep.ReadUntilClose(5s);
  EXPECT_TRUE(keep.closed());
  double idle = secondsSince(t0);
  // The clock starts up to about 100 ms after the second reply, so some 500 of the 600 ms remain.
  // The bound of 0.4 s leaves slack and still lies above the 300 ms header time-out.
  EXPECT_GT(idle, 0.4);
  EXPECT_LT(idle, 3.0);
  EXPECT_EQ(std::count(two.begin(), two.end(), 'H') + std::count(rest.begin(), rest.end(), 'H'), 2)
      << "two replies expected";
}

TEST(Server, ShutdownCutsHungRequestsAfterTheGrace) {
  std::atomic<bool> readFailed{false};
  std::atomic<int> inHandler{0};
  ServerOptions o;
  o.shutdownGrace = 1s;
  auto srv = std::make_unique<Server>(
      [&](Request& q, ResponseWriter& w) {
        // Counted before the body is read, so a request stuck in ReadBody is already visible to
        // the test.
        inHandler++;
        auto body = q.ReadBody(1 << 20);
        if (!body) readFailed = true;
        (void)w.Write("done");
      },
      o);
  // Port 0 lets the system choose a free port, so parallel runs don't collide.
  auto l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  // The port has to be read now, because the listener is moved into the serving thread next.
  std::uint16_t port = l->Port();
  std::promise<Status> served;
  // Serve blocks until shutdown, so it runs on its own thread and hands its status back through
  // the promise. The lambda is mutable because it moves its captured listener out.
  std::thread th([&, l = std::move(*l)]() mutable { served.set_value(srv->Serve(std::move(l))); });

  // An idle kept-alive connection closes at once; the hung upload is cut after the grace.
  RawConn idle(port);
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  idle.ReadUntil("done", 5s);
  RawConn hung(port);
  // Only 10 of the announced 100 bytes are sent, which leaves the handler blocked in ReadBody.
  hung.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  // Waits up to 2 s for both requests to have entered the handler; the finished one on the idle
  // connection counts too. A shutdown before that might find no hung request to cut.
  for (int i = 0; i < 200 && inHandler < 2; i++) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(inHandler, 2);

  auto t0 = std::chrono::steady_clock::now();
  srv->Shutdown();
  double took = secondsSince(t0);
  // Shutdown must give the hung request nearly the full second of grace, yet return soon after it.
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 3.0);
  idle.ReadUntilClose(1s);
  EXPECT_TRUE(idle.closed());
  hung.ReadUntilClose(2s);
  EXPECT_TRUE(hung.closed());
  // Cutting the connection makes ReadBody fail, but the handler may record that slightly after
  // Shutdown has returned, so the flag is polled for up to a second.
  for (int i = 0; i < 100 && !readFailed; i++) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(readFailed);
  auto st = served.get_future().get();
  // Serve has no success value for an orderly end: ErrServerClosed is how a caller tells a
  // shutdown from a real failure.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrServerClosed));
  th.join();
  // Serving again after Shutdown ends at once.
  auto again = Listen("127.0.0.1:0");
  ASSERT_TRUE(again);
  EXPECT_TRUE(srv->Serve(std::move(*again)).error().Is(ErrServerClosed));
  srv.reset();
}

TEST(Server, ShutdownLetsAShortRequestFinish) {
  ServerOptions o;
  o.shutdownGrace = 3s;
  TestServer s(
      [](Request&, ResponseWriter& w) {
        std::this_thread::sleep_for(500ms);
        (void)w.Write("finished");
      },
      o);
  auto reply = std::async(std::launch::async, [&] { return Curl({s.url("/")}); });
  // Puts the stop in the middle of the 500 ms handler, with about 300 ms of work left.
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  s.Stop();
  // Under the 3 s grace, so the shutdown must return when the last request is done instead of
  // waiting the grace out.
  EXPECT_LT(secondsSince(t0), 2.0);
  EXPECT_EQ(reply.get().body, "finished");
}

TEST(Server, ListenErrorsCarryErrno) {
  // This listener stays open to the end of the test and keeps the port taken for both attempts
  // below.
  auto first = Listen("127.0.0.1:0");
  ASSERT_TRUE(first);
  std::string addr = "127.0.0.1:" + std::to_string(first->Port());
  auto second = Listen(addr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().SysErrno(), EADDRINUSE);
  EXPECT_TRUE(second.error().Message().starts_with("listen " + addr + ": ")) << second.error().Message();

  Server srv([](Request&, ResponseWriter&) {});
  // The bind fails, so the call returns at once instead of blocking, with the same errno that
  // Listen gives.
  auto st = srv.ListenAndServe(addr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().SysErrno(), EADDRINUSE);
  // In turn: no port, a port above 65535, a host name where an IP address is required, and an
  // empty port.
  for (const char* bad : {"nohost", "127.0.0.1:99999", "name.example:80", "127.0.0.1:"}) {
    auto l = Listen(bad);
    ASSERT_FALSE(l) << bad;
    EXPECT_EQ(l.error().Message(), fmt::format("listen {}: invalid address", bad));
  }
  // An empty host listens on every interface, IPv4 included.
  auto any = Listen(":0");
  ASSERT_TRUE(any) << any.error().Message();
  Server both([](Request& q, ResponseWriter& w) { (void)w.Write(q.RemoteAddr().substr(0, 10)); });
  std::uint16_t port = any->Port();
  std::thread th([&, l = std::move(*any)]() mutable { (void)both.Serve(std::move(l)); });
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(port) + "/"}).body, "127.0.0.1:");
  // Must come before the join, because the thread ends only once Serve returns.
  both.Shutdown();
  th.join();
}

}  // namespace
}  // namespace olvenk::http
