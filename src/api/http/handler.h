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

// Where a route's handler runs. An Inline handler never blocks: it reads no request body,
// opens no file and waits on nothing but brief locks, so the network thread that read the
// request calls it at once (a request that carries a body still goes to a worker). Its reply
// is kept whole in memory until it returns. Every other handler runs on a worker thread.
enum class Runs { kOnWorker, kInline };

}  // namespace olvenk::http
