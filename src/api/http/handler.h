// Handler: the function type every route and filter is.
#pragma once

#include <functional>

#include "api/http/request.h"
#include "api/http/response_writer.h"

namespace olvenk::http {

// Answers one request. Runs on a handler thread and may block briefly (locks, the store);
// long waits belong in a Stream or an EventSource, which hold no thread. An exception thrown
// here reaches the server's panic hook; the server keeps serving.
using Handler = std::function<void(Request&, ResponseWriter&)>;

}  // namespace olvenk::http
