// Plain text errors and redirects.
#include "api/http/reply.h"

#include <string>

namespace olvenk::http {

// Sends short replies through a ResponseWriter, setting headers before the status and any body,
// since headers no longer count once the head is sent.
void PlainError(ResponseWriter& w, int status, std::string_view text) {
  // A length set for another body would not fit this text.
  w.DelHeader("Content-Length");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  IgnoreError(w.Write(body), "a client gone before the answer needs none");
}

void Redirect(ResponseWriter& w, int status, std::string_view location) {
  w.SetHeader("Location", location);
  w.WriteHeader(status);
}

}  // namespace olvenk::http
