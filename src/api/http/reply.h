// Plain replies: a short text error and a redirect.
#pragma once

#include <string_view>

#include "api/http/response_writer.h"

namespace olvenk::http {

// Answers status with text and a newline as "text/plain; charset=utf-8" (with
// X-Content-Type-Options "nosniff"); drops a Content-Length the handler set.
void PlainError(ResponseWriter& w, int status, std::string_view text);
// Answers a redirect (301, 302, 303, 307 or 308) to location (sent as given).
void Redirect(ResponseWriter& w, int status, std::string_view location);

}  // namespace olvenk::http
