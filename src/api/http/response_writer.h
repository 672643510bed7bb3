// ResponseWriter: how a handler answers — status, headers and a body that is written, streamed,
// pulled chunk by chunk, sent from a file, or an event stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/headers.h"
#include "api/http/limits.h"
#include "base/error.h"

namespace olvenk::http {

namespace detail {
struct WriterState;
class Exchange;
}  // namespace detail

// A source of server-sent events that never blocks: the frame asks for events while there are
// some and otherwise waits, holding no thread, until the source wakes it or the ping is due.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event's text, if one is waiting. Each line of it is sent as one "data:" line.
  virtual std::optional<std::string> TryNext() = 0;
  // Keeps wake (replacing an earlier one; empty clears it) and calls it, from any thread, when
  // an event becomes available or the source closes. wake never blocks and may run after the
  // stream ended (it then does nothing).
  virtual void SetWake(std::function<void()> wake) = 0;
  // True once no more events will come; the stream then ends.
  virtual bool Closed() = 0;
};

// Pulls the next piece of a generated body; an empty piece ends the body. Runs on a handler
// thread, one call at a time; an error cuts the connection (the head is already sent).
using BodyGenerator = std::function<Result<std::string>()>;

class ResponseWriter {
 public:
  // A writer that keeps the whole reply in memory (for tests of handlers); the frame uses the
  // other constructor.
  ResponseWriter();
  explicit ResponseWriter(std::unique_ptr<detail::WriterState> state);
  ~ResponseWriter();
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // The reply's headers; changes count until the head is sent (Sent()). CR and LF in names and
  // values are sent as spaces.
  Headers& Header();
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  void DelHeader(std::string_view name);

  // Decides the status; the first decision stands (later calls are ignored) until Reset.
  void WriteHeader(int status);
  // The decided status; 200 once a body was written without one; 0 while undecided.
  int StatusCode() const;
  // Appends to the body (deciding 200 when no status was set). Up to 64 KiB stay in memory,
  // so headers may still change; beyond that, or after Flush, the reply is sent as it is
  // written (chunked unless Content-Length was set) and Write blocks until the client took the
  // bytes. Fails when the client went away. For HEAD the bytes are counted, not sent.
  Status Write(std::string_view data);
  // Sends the head and what is buffered now.
  Status Flush();

  // True once the reply is decided: a status, a body, a file, a stream or events.
  bool Committed() const;
  // True once the head is on the wire; from then on status and headers are fixed.
  bool Sent() const;
  // Drops an undecided or unsent reply (status, body, plan), keeping the headers; nothing
  // happens when the head was sent. The panic hook uses it before answering 500.
  void Reset();

  // Paces the body to bytesPerSec (0: no pacing) from its first byte on; the frame waits on a
  // timer between pieces and holds no thread. Applies to files, generated bodies and written
  // bodies alike.
  void Throttle(std::uint64_t bytesPerSec);
  // Answers with a body pulled piece by piece after the handler returns (a CSV export): the
  // status (200 unless set) and headers go first, chunked unless Content-Length was set.
  void Stream(BodyGenerator next);
  // Answers with a server-sent event stream: Content-Type "text/event-stream", Cache-Control
  // "no-store" and X-Accel-Buffering "no" (unless set), then "retry: <retryMs>", then one
  // "data:" block per event and ": ping" whenever the interval passes. The stream ends when
  // the source closes, the client leaves or the server shuts down.
  void Events(std::shared_ptr<EventSource> source, int retryMs = limits::kEventRetryMs);

  // What a memory writer (default constructor) captured.
  const std::string& BodyText() const;

  detail::WriterState& State() { return *s_; }

 private:
  std::unique_ptr<detail::WriterState> s_;
};

}  // namespace olvenk::http
