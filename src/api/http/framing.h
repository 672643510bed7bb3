// How a request's Transfer-Encoding frames its body, and the framings that are refused.
#pragma once

#include "api/http/headers.h"

namespace olvenk::http {

enum class Framing {
  kOk,             // no transfer coding, or chunked alone
  kUnframed,       // the body's end cannot be told: refused with 400, the connection closes
  kUnknownCoding,  // chunked last but another coding before it: refused with 501
};

// The framing of a request with these headers. A Transfer-Encoding whose last coding is not
// "chunked", one naming "chunked" twice, an empty one, or any in HTTP/1.0 (version 10) leaves
// the body without a known end; codings other than "chunked" are not implemented. Names are
// compared without regard to case; the values of repeated fields join in order.
Framing FramingProblem(const Headers& h, int version);

}  // namespace olvenk::http
