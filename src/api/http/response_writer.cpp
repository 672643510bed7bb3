// ResponseWriter: buffering, the reply head, chunk framing and the body plans.
#include "api/http/response_writer.h"

#include <chrono>

#include <fmt/core.h>

#include "api/http/detail/writer_state.h"
#include "api/http/http_date.h"
#include "api/http/limits.h"

namespace olvenk::http {

namespace detail {

namespace {

// Turns a handler's calls into reply bytes, with all state in one WriterState. Write buffers while
// the head is unsent; once the buffer passes its limit, Flush builds the head and sends both, and
// later writes go straight out through Frame. Without an exchange the body just stays in memory.
// Stream and Events only record a plan for the body, after which Write refuses. The first valid
// status stands until Reset, which works only before the head is built.
const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "status code";
  }
}

// The Date header for now: formatted once a second per thread, not for every reply.
const std::string& dateNow() {
  // Being thread-local, the cached text needs no lock. The returned reference shows new text after
  // a later call on the same thread in another second.
  thread_local std::int64_t second = -1;
  thread_local std::string text;
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (now != second) {
    second = now;
    text = FormatHTTPDate(now);
  }
  return text;
}

// Header text as sent: CR and LF would end the field (and let a value inject headers).
void appendSafe(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

// HEAD replies and statuses 1xx, 204 and 304 carry no body. An undecided status of 0 counts as
// allowing one.
bool WriterState::BodyAllowed() const {
  return !headRequest && !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Settles how the client finds the end of the body: no body at all, a known length, chunks, or the
// closing of the connection. It also sets chunked, which Frame relies on, so it must run before
// any body bytes are framed.
std::string WriterState::BuildHead(std::optional<std::uint64_t> contentLength) {
  if (status == 0) status = 200;
  bool noBodyStatus = (status >= 100 && status < 200) || status == 204 || status == 304;
  chunked = false;
  if (noBodyStatus) {
    headers.Del("Content-Length");
    headers.Del("Transfer-Encoding");
  } else if (contentLength) {
    headers.Set("Content-Length", std::to_string(*contentLength));
    headers.Del("Transfer-Encoding");
  } else if (!headers.Has("Content-Length")) {
    // A Transfer-Encoding set by the handler is dropped, because the chunked line is added below
    // from the flag alone.
    headers.Del("Transfer-Encoding");
    if (version >= 11) {
      // A HEAD reply has no body to frame, so it goes out with neither a length nor chunks.
      if (!headRequest) chunked = true;
    } else {
      // HTTP/1.0 has no chunked coding, so closing the connection marks the end of the body.
      closeAfter = true;
    }
  }
  if (!headers.Has("Date")) headers.Set("Date", dateNow());
  // Must come after the length decision, which may have set closeAfter. HTTP/1.1 keeps connections
  // open by default, so only older clients are told keep-alive.
  if (closeAfter) {
    headers.Set("Connection", "close");
  } else if (version < 11) {
    headers.Set("Connection", "keep-alive");
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  for (const auto& [k, v] : headers.Fields()) {
    appendSafe(out, k);
    out += ": ";
    appendSafe(out, v);
    out += "\r\n";
  }
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  // Set when the head is built, before the caller sends it; from here Reset, Stream and Events do
  // nothing.
  sent = true;
  return out;
}

std::string WriterState::Frame(std::string_view data) const {
  if (!chunked) return std::string(data);
  // A chunk of size zero would end the body, so empty data produces no chunk.
  if (data.empty()) return {};
  // The size is in hexadecimal: 5 bytes "hello" become "5", CRLF, "hello", CRLF, and 16 bytes are
  // announced as "10".
  return fmt::format("{:x}\r\n", data.size()).append(data).append("\r\n");
}

}  // namespace detail

ResponseWriter::ResponseWriter() : s_(std::make_unique<detail::WriterState>()) {}
ResponseWriter::ResponseWriter(std::unique_ptr<detail::WriterState> state) : s_(std::move(state)) {}
ResponseWriter::~ResponseWriter() = default;

Headers& ResponseWriter::Header() { return s_->headers; }
void ResponseWriter::SetHeader(std::string_view name, std::string_view value) { s_->headers.Set(name, value); }
void ResponseWriter::AddHeader(std::string_view name, std::string_view value) { s_->headers.Add(name, value); }
void ResponseWriter::DelHeader(std::string_view name) { s_->headers.Del(name); }

void ResponseWriter::WriteHeader(int status) {
  // A status outside 100 to 999 is ignored and leaves the reply undecided, so a following Write
  // still picks 200.
  if (s_->status == 0 && status >= 100 && status <= 999) s_->status = status;
}

int ResponseWriter::StatusCode() const { return s_->status; }

Status ResponseWriter::Write(std::string_view data) {
  auto& s = *s_;
  if (s.plan != detail::Plan::kNone) return Fail("http: the reply was already handed to the server");
  if (s.failed) return Fail("http: connection closed");
  if (s.status == 0) s.status = 200;
  // Counted before the body check, so HEAD replies count bytes they do not send.
  s.bodyBytes += data.size();
  if (!s.BodyAllowed()) return {};
  if (!s.ex || !s.sent) {
    s.body.append(data);
    // The buffer may reach the limit exactly; the write that passes it sends everything held so
    // far, this data included.
    if (!s.ex || s.body.size() <= limits::kResponseBuffer) return {};
    return Flush();
  }
  auto st = s.ex->Send(s.Frame(data));
  // The failure is remembered, so later writes fail at once without trying to send.
  if (!st) s.failed = true;
  return st;
}

Status ResponseWriter::Flush() {
  auto& s = *s_;
  if (!s.ex || s.plan != detail::Plan::kNone || s.failed) return {};
  std::string out;
  // No length is passed because more body may follow. The head comes first because building it
  // decides whether the buffered bytes are framed as a chunk.
  if (!s.sent) out = s.BuildHead(std::nullopt);
  if (s.BodyAllowed()) out += s.Frame(s.body);
  s.body.clear();
  // Nothing to do when the head is already out and no bytes were buffered.
  if (out.empty()) return {};
  auto st = s.ex->Send(std::move(out));
  if (!st) s.failed = true;
  return st;
}

bool ResponseWriter::Committed() const { return s_->status != 0 || s_->sent || s_->plan != detail::Plan::kNone; }
bool ResponseWriter::Sent() const { return s_->sent; }

void ResponseWriter::Reset() {
  auto& s = *s_;
  if (s.sent) return;
  // Status 0 lets WriteHeader decide again, and clearing the plan below lets Write work again.
  s.status = 0;
  s.body.clear();
  s.bodyBytes = 0;
  s.plan = detail::Plan::kNone;
  s.file = detail::FileHandle();
  s.memory = {};
  s.memoryOwner.reset();
  s.next = nullptr;
  s.events.reset();
  // These two describe the dropped body and would be wrong for its replacement; other headers
  // stay.
  s.headers.Del("Content-Length");
  s.headers.Del("Content-Range");
}

void ResponseWriter::Throttle(std::uint64_t bytesPerSec) { s_->throttle = bytesPerSec; }

void ResponseWriter::Stream(BodyGenerator next) {
  if (s_->sent) return;
  if (s_->status == 0) s_->status = 200;
  // Bytes written but not yet sent are dropped: the generator supplies the whole body.
  s_->body.clear();
  s_->plan = detail::Plan::kGenerated;
  s_->next = std::move(next);
}

void ResponseWriter::Events(std::shared_ptr<EventSource> source, int retryMs) {
  if (s_->sent) return;
  auto& h = s_->headers;
  // Each default applies only where the handler set nothing, so its own choices win.
  if (!h.Has("Content-Type")) h.Set("Content-Type", "text/event-stream");
  if (!h.Has("Cache-Control")) h.Set("Cache-Control", "no-store");
  if (!h.Has("X-Accel-Buffering")) h.Set("X-Accel-Buffering", "no");
  if (s_->status == 0) s_->status = 200;
  s_->body.clear();
  s_->plan = detail::Plan::kEvents;
  s_->events = std::move(source);
  s_->retryMs = retryMs;
}

const std::string& ResponseWriter::BodyText() const { return s_->body; }

}  // namespace olvenk::http
