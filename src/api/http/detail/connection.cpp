// One client connection: reads requests, runs each handler (inline or on a worker thread), sends
// the reply it left (buffered, streamed, a file, a generated body or events) and keeps the
// connection alive.
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <openssl/ssl.h>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/stacktrace.hpp>
#include <fmt/core.h>

#include "api/http/detail/server_core.h"
#include "api/http/detail/writer_state.h"
#include "api/http/json_reply.h"
#include "api/http/limits.h"
#include "api/http/framing.h"
#include "api/http/messages.h"
#include "api/http/reply.h"
#include "api/http/throttled_writer.h"
#include "api/http/url.h"

namespace olvenk::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using boost::system::error_code;
// Each network loop runs on exactly one thread, so its executor keeps a connection's work in
// order as a strand would, without a strand's queue and lock.
using LoopExecutor = asio::io_context::executor_type;
using PlainStream = beast::tcp_stream;
using TLSStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

constexpr auto kAwait = asio::use_awaitable;

std::string remoteText(const asio::ip::tcp::socket& s) {
  error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// The "data:" lines of one event (one per line of its text) and the blank line that ends it.
void appendEvent(std::string& out, std::string_view text) {
  for (;;) {
    auto nl = text.find('\n');
    out += "data: ";
    out.append(text.substr(0, nl));
    out += "\n";
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  out += "\n";
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Error bodyError(std::string message) { return Error(std::move(message), 0, &ErrRequestBody); }

// What an event stream shares with its source's wake callback, which may outlive it.
struct WakeState {
  explicit WakeState(const LoopExecutor& e) : exec(e), timer(e) {}
  LoopExecutor exec;
  asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

}  // namespace

template <class Stream>
class Connection final : public ConnBase, public Exchange, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTLS = std::is_same_v<Stream, TLSStream>;

  Connection(ServerCore& core, LoopExecutor exec, Stream stream, std::string remote)
      : core_(core), exec_(std::move(exec)), stream_(std::move(stream)), remote_(std::move(remote)) {}

  awaitable<void> Run();

  void Cut() override {
    asio::post(exec_, [self = this->shared_from_this()] { self->cutNow(); });
  }
  void Quiesce() override {
    asio::post(exec_, [self = this->shared_from_this()] {
      if (self->idle_) self->cutNow();
      if (auto w = self->wake_) w->timer.cancel();
    });
  }
  void Evict() override {
    asio::post(exec_, [self = this->shared_from_this()] {
      if (self->idle_) self->cutNow();
    });
  }

  // Exchange: called from the handler's worker thread.
  Status Send(std::string data) override {
    std::promise<bool> done;
    auto fut = done.get_future();
    asio::co_spawn(exec_, sendOwned(std::move(data)),
                   [&done](const std::exception_ptr& e, bool ok) { done.set_value(!e && ok); });
    if (!fut.get()) return Fail(msg::kConnectionClosed);
    return {};
  }

  // Reads the body on the handler's own thread, straight from the socket: the connection's
  // coroutine waits for the handler and touches neither the socket nor the parser meanwhile.
  Result<std::size_t> ReadBody(std::span<char> out);

 private:
  class BodyReader final : public Reader {
   public:
    explicit BodyReader(Connection& c) : c_(c) {}
    Result<std::size_t> Read(std::span<char> buf) override {
      if (buf.empty()) return 0;
      return c_.ReadBody(buf);
    }

   private:
    Connection& c_;
  };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void cutNow() {
    cut_ = true;
    error_code ec;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    // A handler may be reading the socket on its own thread: the shutdown ends its read, and
    // the socket closes once the handler returned.
    if (!handlerActive_) lowest().close();
    if (wake_) wake_->timer.cancel();
  }
  void setIdle(bool idle) {
    idle_ = idle;
    idleSince_.store(idle ? steadyNow() : 0, std::memory_order_relaxed);
  }

  awaitable<bool> serveOne();
  awaitable<void> runHandler(Request& req, ResponseWriter& w, bool inlineRun);
  awaitable<bool> finish(Request& req, ResponseWriter& w);
  awaitable<bool> sendBody(std::string_view data);
  awaitable<bool> sendFile(WriterState& s);
  awaitable<bool> runGenerated(WriterState& s);
  awaitable<bool> runEvents(WriterState& s);
  awaitable<bool> drainBody();
  awaitable<void> closeConn(bool linger);
  awaitable<Result<std::size_t>> readBodySome(std::span<char> out);

  // The body framing of the request in progress. A body with a Content-Length is read past
  // the parser, straight into the reader's buffer; a chunked one goes through the parser.
  bool bodyDone() const { return direct_ ? bodyLeft_ == 0 : parser_->is_done(); }
  // Moves body bytes that arrived with the head from the read buffer into out.
  std::size_t takeBuffered(std::span<char> out) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({buf_.size(), out.size(), bodyLeft_}));
    if (n == 0) return 0;
    std::memcpy(out.data(), buf_.data().data(), n);
    buf_.consume(n);
    bodyLeft_ -= n;
    return n;
  }
  // Whether more bytes can be read without waiting.
  bool moreArrived() {
    error_code ec;
    if constexpr (kTLS) {
      if (SSL_pending(stream_.native_handle()) > 0) return true;
    }
    return lowest().socket().available(ec) > 0 && !ec;
  }
  Result<std::size_t> readChunkedSync(std::span<char> out);

  awaitable<bool> write(std::string_view data) {
    if (cut_) co_return false;
    error_code ec;
    co_await asio::async_write(stream_, asio::buffer(data.data(), data.size()), asio::redirect_error(kAwait, ec));
    co_return !ec;
  }
  awaitable<bool> sendOwned(std::string data) {
    ensurePace();
    co_return co_await sendBody(data);
  }
  // The first body byte of a paced reply starts its clock.
  void ensurePace() {
    if (!pace_ && cur_ && cur_->throttle > 0) pace_.emplace(cur_->throttle, std::chrono::steady_clock::now());
  }
  // Waits as the pace asks after n bytes went out.
  awaitable<void> pace(std::size_t n) {
    if (!pace_) co_return;
    auto d = pace_->Wrote(n, std::chrono::steady_clock::now());
    if (d.count() <= 0) co_return;
    asio::steady_timer t(exec_, d);
    error_code ec;
    co_await t.async_wait(asio::redirect_error(kAwait, ec));
  }
  // A handler thread runs fn; the coroutine waits without holding a network thread.
  template <class F>
  awaitable<void> onWorker(F& fn) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, &fn](auto handler) {
          core_.pool->Submit([h = std::move(handler), &fn]() mutable {
            fn();
            asio::post(std::move(h));
          });
        },
        asio::use_awaitable);
  }

  ServerCore& core_;
  LoopExecutor exec_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  std::optional<ThrottledWriter> pace_;
  WriterState* cur_ = nullptr;  // the reply in progress
  std::shared_ptr<WakeState> wake_;
  bool idle_ = false;
  // Read by a handler's thread while the connection's coroutine waits for it.
  std::atomic<bool> cut_{false};
  bool handlerActive_ = false;  // a worker thread runs the handler (and may read the socket)
  bool lingerClose_ = false;    // the reply refused the request's framing: read what follows away
  bool direct_ = false;         // the body has a Content-Length and bypasses the parser
  std::uint64_t bodyLeft_ = 0;  // body bytes still to come (direct_)
  bool expectContinue_ = false;
  bool continueSent_ = false;
};

template <class Stream>
awaitable<void> Connection<Stream>::Run() {
  auto self = this->shared_from_this();
  // Beast reads at most the buffer's free capacity per call: make that a useful size.
  buf_.reserve(limits::kReadBuffer);
  bool linger = false;
  do {
    if constexpr (kTLS) {
      lowest().expires_after(core_.opts.headerTimeout);
      error_code ec;
      co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
      if (ec) break;
    }
    bool first = true;
    for (;;) {
      // The first request's head must be complete within the header time-out of the
      // connection's start; a kept-alive connection waits the idle time-out for the next.
      if (first) lowest().expires_after(core_.opts.headerTimeout);
      if (buf_.size() == 0) {
        // Waiting for a request: the connection may be closed to make room (Evict).
        if (core_.shuttingDown || cut_) break;
        setIdle(true);
        if (!first) lowest().expires_after(core_.opts.idleTimeout);
        error_code ec;
        std::size_t n =
            co_await stream_.async_read_some(buf_.prepare(limits::kReadBuffer), asio::redirect_error(kAwait, ec));
        setIdle(false);
        if (ec) break;
        buf_.commit(n);
      }
      parser_.emplace();
      parser_->header_limit(limits::kMaxHeaderBytes);
      parser_->body_limit(boost::none);
      if (!first) lowest().expires_after(core_.opts.headerTimeout);
      first = false;
      error_code ec;
      co_await bhttp::async_read_header(stream_, buf_, *parser_, asio::redirect_error(kAwait, ec));
      if (ec) {
        std::string reply;
        if (ec == bhttp::error::header_limit) {
          reply = fmt::format(
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: close\r\n\r\n{}",
              msg::kHeaderTooLarge);
        } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                   ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
          reply = fmt::format(
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
              "close\r\n\r\n{}",
              msg::kBadRequest);
        }
        if (!reply.empty() && !cut_) {
          lowest().expires_after(core_.opts.headerTimeout);
          co_await write(reply);
          linger = true;
        }
        break;
      }
      lowest().expires_never();
      bool keep = co_await serveOne();
      if (!keep) {
        linger = !cut_ && (lingerClose_ || (parser_ && !bodyDone()));
        break;
      }
    }
  } while (false);
  co_await closeConn(linger);
  core_.Remove(this);
}

template <class Stream>
awaitable<bool> Connection<Stream>::serveOne() {
  auto& h = parser_->get();
  Headers headers;
  for (const auto& f : h) headers.Add(f.name_string(), f.value());
  std::string method(h.method_string());
  std::string target(h.target());
  int version = h.version() >= 11 ? 11 : 10;
  auto expect = headers.Get("Expect");
  expectContinue_ = version >= 11 && !expect.empty() && (expect == "100-continue" || expect == "100-Continue");
  continueSent_ = false;
  pace_.reset();
  direct_ = !parser_->is_done() && !parser_->chunked() && parser_->content_length().has_value();
  bodyLeft_ = direct_ ? *parser_->content_length() : 0;
  Framing framing = FramingProblem(headers, version);
  bool framingOK = framing == Framing::kOk;

  Request req(method, target, std::move(headers), remote_, kTLS, std::make_unique<BodyReader>(*this), version);
  // A request without a body whose route never blocks is answered right here.
  bool inlineRun = framingOK && parser_->is_done() && core_.opts.runsInline && core_.opts.runsInline(req);
  auto state = std::make_unique<WriterState>();
  // An inline handler's reply stays in memory whole: nothing may wait on this thread.
  state->ex = inlineRun ? nullptr : this;
  state->headRequest = method == "HEAD";
  state->version = version;
  state->closeAfter = !h.keep_alive() || core_.shuttingDown;
  ResponseWriter w(std::move(state));
  cur_ = &w.State();

  if (!framingOK) {
    // The body's end cannot be told (a coding other than chunked last, chunked twice, or any
    // coding in HTTP/1.0): whatever follows may be another request in disguise. Refuse, and
    // close once the reply is out.
    bool unknown = framing == Framing::kUnknownCoding;
    PlainError(w, unknown ? 501 : 400, unknown ? msg::kNotImplemented : msg::kBadRequest);
    w.State().closeAfter = true;
    lingerClose_ = true;
  } else if (target.empty() || target[0] != '/') {
    PlainError(w, 400, msg::kBadRequest);
    w.State().closeAfter = true;
  } else if (req.Path().empty()) {
    // The path does not decode ("%zz").
    PlainError(w, 400, msg::kBadRequest);
  } else if (std::string clean = CleanPath(req.Path()); clean != req.Path()) {
    // One spelling per resource: "/boot/../api" and "//x" are sent to their clean form
    // before any handler or filter sees them.
    std::string loc = PathEscape(clean);
    if (!req.RawQuery().empty()) loc += "?" + req.RawQuery();
    Redirect(w, 301, loc);
  } else {
    co_await runHandler(req, w, inlineRun);
  }
  bool keep = co_await finish(req, w);
  cur_ = nullptr;
  co_return keep;
}

template <class Stream>
awaitable<void> Connection<Stream>::runHandler(Request& req, ResponseWriter& w, bool inlineRun) {
  auto call = [&] {
    std::string failure;
    try {
      core_.handler(req, w);
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    std::string stack = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    if (w.Sent()) {
      // Part of the reply is out: the client can only learn of the failure from the cut.
      w.State().closeAfter = true;
      w.State().failed = true;
    } else {
      w.Reset();
    }
    try {
      if (core_.opts.onPanic) {
        core_.opts.onPanic(req, w, failure, stack);
      } else {
        core_.opts.logger.Error(msg::kPanicLog, req.Method(), req.Path(), failure, stack);
        WriteErr(w, 500, msg::kInternalError);
      }
    } catch (...) {
      w.State().failed = true;
    }
  };
  if (inlineRun) {
    call();
    co_return;
  }
  handlerActive_ = true;
  co_await onWorker(call);
  handlerActive_ = false;
  if (cut_) lowest().close();
}

template <class Stream>
awaitable<bool> Connection<Stream>::finish(Request& req, ResponseWriter& w) {
  (void)req;
  auto& s = w.State();
  if (s.failed || cut_) co_return false;
  if (core_.shuttingDown) s.closeAfter = true;
  ensurePace();
  bool ok = true;
  switch (s.plan) {
    case Plan::kNone:
      if (!s.sent) {
        std::optional<std::uint64_t> len = s.bodyBytes;
        if (s.headRequest && s.bodyBytes == 0) len.reset();
        std::string head = s.BuildHead(len);
        if (s.BodyAllowed() && !s.body.empty() && !pace_) {
          head += s.body;
          ok = co_await write(head);
        } else {
          ok = co_await write(head);
          if (ok && s.BodyAllowed()) ok = co_await sendBody(s.body);
        }
      } else {
        std::string tail = s.BodyAllowed() ? s.Frame(s.body) : std::string();
        if (s.chunked && s.BodyAllowed()) tail += "0\r\n\r\n";
        if (!tail.empty()) ok = co_await write(tail);
        // A reply without length ends with the connection.
        if (!s.chunked && !s.headers.Has("Content-Length")) s.closeAfter = true;
      }
      break;
    case Plan::kFile:
      ok = co_await write(s.BuildHead(s.length));
      if (ok && s.BodyAllowed()) ok = co_await sendFile(s);
      s.file = FileHandle();
      break;
    case Plan::kMemory:
      ok = co_await write(s.BuildHead(s.memory.size()));
      if (ok && s.BodyAllowed()) ok = co_await sendBody(s.memory);
      s.memoryOwner.reset();
      break;
    case Plan::kGenerated:
      ok = co_await write(s.BuildHead(std::nullopt));
      if (ok && s.BodyAllowed()) ok = co_await runGenerated(s);
      break;
    case Plan::kEvents:
      ok = co_await write(s.BuildHead(std::nullopt));
      if (ok && s.BodyAllowed()) ok = co_await runEvents(s);
      break;
  }
  if (!ok || cut_ || s.closeAfter) co_return false;
  co_return co_await drainBody();
}

template <class Stream>
awaitable<bool> Connection<Stream>::sendBody(std::string_view data) {
  while (!data.empty()) {
    std::size_t n = pace_ ? pace_->PieceSize(data.size()) : data.size();
    if (!co_await write(data.substr(0, n))) co_return false;
    data.remove_prefix(n);
    co_await pace(n);
  }
  co_return true;
}

template <class Stream>
awaitable<bool> Connection<Stream>::sendFile(WriterState& s) {
  std::uint64_t off = s.offset, left = s.length;
  if constexpr (!kTLS) {
    if (!pace_) {
      // Straight from the page cache to the socket; wait for room whenever the socket is full.
      auto& sock = lowest().socket();
      error_code ec;
      sock.native_non_blocking(true, ec);
      if (ec) co_return false;
      // Handlers read request bodies with blocking reads: leave the socket as it was found.
      struct Restore {
        asio::ip::tcp::socket& s;
        ~Restore() {
          error_code e;
          s.native_non_blocking(false, e);
        }
      } restore{sock};
      std::uint64_t sinceYield = 0;
      while (left > 0) {
        if (cut_) co_return false;
        auto r = SendFileToSocket(sock.native_handle(), s.file.Fd(), off,
                                  static_cast<std::size_t>(std::min<std::uint64_t>(left, limits::kSendfileChunk)));
        if (!r) co_return false;
        if (r->wouldBlock) {
          co_await sock.async_wait(asio::ip::tcp::socket::wait_write, asio::redirect_error(kAwait, ec));
          if (ec) co_return false;
          continue;
        }
        if (r->sent == 0) co_return false;  // the file shrank under us
        off += r->sent;
        left -= r->sent;
        sinceYield += r->sent;
        if (sinceYield >= 4 * limits::kSendfileChunk) {
          // Let the other connections on this thread take a turn.
          sinceYield = 0;
          co_await asio::post(exec_, kAwait);
        }
      }
      co_return true;
    }
  }
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(left, limits::kFileChunk)), '\0');
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (pace_) want = pace_->PieceSize(want);
    auto n = ReadFileAt(s.file.Fd(), std::span<char>(chunk.data(), want), off);
    if (!n || *n == 0) co_return false;
    if (!co_await write(std::string_view(chunk.data(), *n))) co_return false;
    off += *n;
    left -= *n;
    co_await pace(*n);
  }
  co_return true;
}

template <class Stream>
awaitable<bool> Connection<Stream>::runGenerated(WriterState& s) {
  for (;;) {
    Result<std::string> piece;
    auto pull = [&] {
      try {
        piece = s.next();
      } catch (const std::exception& e) {
        piece = Fail(e.what());
      } catch (...) {
        piece = Fail("unknown exception");
      }
    };
    co_await onWorker(pull);
    if (!piece) {
      core_.opts.logger.Warn("generated body failed: {}", piece.error());
      co_return false;
    }
    if (piece->empty()) break;
    std::string framed = s.Frame(*piece);
    if (pace_) {
      if (!co_await sendBody(framed)) co_return false;
    } else if (!co_await write(framed)) {
      co_return false;
    }
  }
  if (s.chunked) co_return co_await write("0\r\n\r\n");
  if (!s.headers.Has("Content-Length")) s.closeAfter = true;
  co_return true;
}

template <class Stream>
awaitable<bool> Connection<Stream>::runEvents(WriterState& s) {
  auto src = s.events;
  auto wake = std::make_shared<WakeState>(exec_);
  wake_ = wake;
  std::weak_ptr<WakeState> weak = wake;
  src->SetWake([weak] {
    auto w = weak.lock();
    if (!w || w->pending.exchange(true)) return;
    asio::post(w->exec, [weak] {
      if (auto w = weak.lock()) w->timer.cancel();
    });
  });
  bool ok = co_await write(s.Frame(fmt::format("retry: {}\n\n", s.retryMs)));
  auto interval = core_.opts.eventPing;
  auto nextPing = std::chrono::steady_clock::now() + interval;
  bool ended = false;
  while (ok) {
    wake->pending = false;
    std::string batch;
    while (auto ev = src->TryNext()) appendEvent(batch, *ev);
    if (!batch.empty()) {
      ok = co_await write(s.Frame(batch));
      if (!ok) break;
    }
    if (src->Closed()) {
      ended = true;
      break;
    }
    if (core_.shuttingDown || cut_) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= nextPing) {
      ok = co_await write(s.Frame(": ping\n\n"));
      nextPing = std::max(nextPing + interval, now);
      continue;
    }
    // An event that came while the batch was being written found no wait to cancel.
    if (wake->pending) continue;
    wake->timer.expires_at(nextPing);
    error_code ec;
    co_await wake->timer.async_wait(asio::redirect_error(kAwait, ec));
  }
  src->SetWake(nullptr);
  wake_.reset();
  if (!ok || !ended) co_return false;
  co_return co_await write("0\r\n\r\n");
}

template <class Stream>
Result<std::size_t> Connection<Stream>::ReadBody(std::span<char> out) {
  if (out.empty()) return 0;
  if (cut_) return Fail(bodyError(msg::kConnectionClosed));
  if (bodyDone()) return 0;
  error_code ec;
  if (expectContinue_ && !continueSent_) {
    continueSent_ = true;
    std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(stream_, asio::buffer(cont.data(), cont.size()), ec);
    if (ec) return Fail(bodyError(msg::kConnectionClosed));
  }
  if (!direct_) return readChunkedSync(out);
  std::size_t got = takeBuffered(out);
  while (got < out.size() && bodyLeft_ > 0) {
    // Never wait for bytes the client has not sent once some are in hand.
    if (got > 0 && !moreArrived()) break;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, bodyLeft_));
    std::size_t n = stream_.read_some(asio::buffer(out.data() + got, want), ec);
    got += n;
    bodyLeft_ -= n;
    if (ec) {
      if (got > 0) return got;  // the error comes again on the next read
      return Fail(bodyError(ec == asio::error::eof || cut_ ? std::string(msg::kConnectionClosed) : ec.message()));
    }
  }
  return got;
}

template <class Stream>
Result<std::size_t> Connection<Stream>::readChunkedSync(std::span<char> out) {
  std::size_t got = 0;
  for (;;) {
    auto& body = parser_->get().body();
    body.data = out.data();
    body.size = out.size();
    error_code ec;
    bhttp::read_some(stream_, buf_, *parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    std::size_t n = out.size() - parser_->get().body().size;
    parser_->get().body().data = nullptr;
    got += n;
    out = out.subspan(n);
    if (ec) {
      if (got > 0) return got;
      return Fail(bodyError(cut_ || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message
                                ? std::string(msg::kConnectionClosed)
                                : ec.message()));
    }
    if (parser_->is_done() || out.empty()) return got;
    if (got > 0 && buf_.size() == 0 && !moreArrived()) return got;
  }
}

template <class Stream>
awaitable<Result<std::size_t>> Connection<Stream>::readBodySome(std::span<char> out) {
  if (cut_) co_return Fail(msg::kConnectionClosed);
  if (bodyDone()) co_return 0;
  error_code ec;
  if (direct_) {
    std::size_t got = takeBuffered(out);
    if (got > 0) co_return got;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bodyLeft_));
    std::size_t n = co_await stream_.async_read_some(asio::buffer(out.data(), want), asio::redirect_error(kAwait, ec));
    bodyLeft_ -= n;
    if (ec && n == 0) co_return Fail(ec.message());
    co_return n;
  }
  auto& body = parser_->get().body();
  body.data = out.data();
  body.size = out.size();
  co_await bhttp::async_read_some(stream_, buf_, *parser_, asio::redirect_error(kAwait, ec));
  if (ec == bhttp::error::need_buffer) ec = {};
  std::size_t n = out.size() - parser_->get().body().size;
  parser_->get().body().data = nullptr;
  if (ec && n == 0) co_return Fail(ec.message());
  co_return n;
}

template <class Stream>
awaitable<bool> Connection<Stream>::drainBody() {
  if (!parser_ || bodyDone()) co_return true;
  // The handler left part of the body: read it away when it is small, else close.
  if (direct_ && bodyLeft_ > limits::kMaxDrain) co_return false;
  if (auto left = parser_->content_length_remaining(); !direct_ && left && *left > limits::kMaxDrain) co_return false;
  if (expectContinue_ && !continueSent_) co_return false;  // the client is still waiting to send
  std::string sink(16 << 10, '\0');
  std::uint64_t total = 0;
  while (!bodyDone()) {
    auto n = co_await readBodySome(sink);
    if (!n) co_return false;
    total += *n;
    if (total > limits::kMaxDrain) co_return false;
  }
  co_return true;
}

template <class Stream>
awaitable<void> Connection<Stream>::closeConn(bool linger) {
  error_code ec;
  auto& sock = lowest().socket();
  if (linger && !cut_ && sock.is_open()) {
    // Stop sending, then read what the client still sends for a moment: closing with unread
    // bytes would reset the connection and could destroy the reply on its way.
    sock.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    lowest().expires_after(limits::kLingerClose);
    char sink[16 << 10];
    for (;;) {
      co_await lowest().async_read_some(asio::buffer(sink), asio::redirect_error(kAwait, ec));
      if (ec) break;
    }
  }
  lowest().close();
}

void StartConnection(ServerCore& core, asio::ip::tcp::socket sock, const std::shared_ptr<asio::ssl::context>& tls) {
  // The socket was accepted onto the loop that serves it.
  LoopExecutor exec(sock.get_executor().target<LoopExecutor>() ? *sock.get_executor().target<LoopExecutor>()
                                                               : core.Io().get_executor());
  error_code ec;
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  std::string remote = remoteText(sock);
  if (tls) {
    auto c = std::make_shared<Connection<TLSStream>>(core, exec, TLSStream(beast::tcp_stream(std::move(sock)), *tls),
                                                     remote);
    core.Add(c);
    asio::co_spawn(
        exec, [c, tls]() -> awaitable<void> { co_await c->Run(); }, asio::detached);
  } else {
    auto c = std::make_shared<Connection<PlainStream>>(core, exec, PlainStream(std::move(sock)), remote);
    core.Add(c);
    asio::co_spawn(
        exec, [c]() -> awaitable<void> { co_await c->Run(); }, asio::detached);
  }
}

}  // namespace olvenk::http::detail
