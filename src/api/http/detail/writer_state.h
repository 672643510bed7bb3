// The state behind a ResponseWriter that the connection reads after the handler returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/detail/file_io.h"
#include "api/http/headers.h"
#include "api/http/response_writer.h"
#include "base/error.h"

namespace olvenk::http::detail {

// The connection side of a request in progress, called from the handler's thread.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Sends bytes (head and body pieces, framed by the caller) and blocks until they went out.
  virtual Status Send(std::string data) = 0;
};

enum class Plan { kNone, kFile, kMemory, kGenerated, kEvents };

struct WriterState {
  Headers headers;
  int status = 0;
  std::string body;             // written and not yet sent
  std::uint64_t bodyBytes = 0;  // written in total (also for HEAD, where nothing is sent)
  bool sent = false;            // the head went out
  bool chunked = false;         // the body goes out in chunks
  bool closeAfter = false;      // the connection closes after this reply
  bool headRequest = false;
  int version = 11;
  bool failed = false;  // a send failed; the connection is unusable
  Exchange* ex = nullptr;
  std::uint64_t throttle = 0;  // bytes per second, 0 = unpaced

  Plan plan = Plan::kNone;
  FileHandle file;  // Plan::File: bytes [offset, offset+length)
  std::uint64_t offset = 0, length = 0;
  std::string_view memory;                  // Plan::Memory
  std::shared_ptr<const void> memoryOwner;  // keeps memory alive
  BodyGenerator next;                       // Plan::Generated
  std::shared_ptr<EventSource> events;      // Plan::Events
  int retryMs = 0;

  // Whether this reply may carry body bytes (not HEAD, 1xx, 204 or 304).
  bool BodyAllowed() const;
  // The status line and headers. contentLength nullopt means unknown: a Content-Length the
  // handler set is used, else chunked (HTTP/1.1) or close-delimited (HTTP/1.0). Sets chunked,
  // closeAfter and sent.
  std::string BuildHead(std::optional<std::uint64_t> contentLength);
  // data framed as one chunk when chunked, as it is otherwise.
  std::string Frame(std::string_view data) const;
};

}  // namespace olvenk::http::detail
