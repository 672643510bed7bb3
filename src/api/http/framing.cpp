// Transfer-Encoding checks.
#include "api/http/framing.h"

#include "base/strings.h"

namespace olvenk::http {

// Walks the codings of all Transfer-Encoding fields as one list, counting "chunked" and others and
// noting whether the last was "chunked". Versions are major times ten plus minor, so 11 is
// HTTP/1.1.
Framing FramingProblem(const Headers& h, int version) {
  auto values = h.Values("Transfer-Encoding");
  if (values.empty()) return Framing::kOk;
  if (version < 11) return Framing::kUnframed;
  int chunked = 0, others = 0;
  bool lastChunked = false;
  for (const auto& v : values) {
    for (const auto& part : Split(v, ",")) {
      std::string_view coding = TrimSpace(part);
      if (coding.empty()) continue;
      lastChunked = EqualFold(coding, "chunked");
      (lastChunked ? chunked : others)++;
    }
  }
  // "gzip, chunked" passes here and is kUnknownCoding; "chunked, gzip" or only empty items is
  // kUnframed.
  if (!lastChunked || chunked != 1) return Framing::kUnframed;
  return others > 0 ? Framing::kUnknownCoding : Framing::kOk;
}

}  // namespace olvenk::http
