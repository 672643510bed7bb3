// Request: accessors, cookies and body reading.
#include "api/http/request.h"

#include <charconv>

#include "api/http/messages.h"
#include "api/http/url.h"
#include "base/strings.h"

namespace olvenk::http {

// Holds one request and answers lookups on it. The constructor splits the target once; query
// parameters are parsed on first use and kept, while cookies and Content-Length are read from the
// headers at each call. The body is a stream that ReadBody consumes, so it can be read only once.
const ErrorTag ErrRequestBody{msg::kConnectionClosed};

Request::Request(std::string method, std::string target, Headers headers, std::string remoteAddr, bool tls,
                 std::unique_ptr<Reader> body, int version)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      remoteAddr_(std::move(remoteAddr)),
      tls_(tls),
      version_(version),
      body_(std::move(body)) {
  auto q = target_.find('?');
  // "/a%20b?x=1" gives raw path "/a%20b" and query "x=1"; without "?" the whole target is the
  // path. Splitting comes before decoding, so an escaped "%3F" stays in the path.
  rawPath_ = target_.substr(0, q);
  if (q != std::string::npos) rawQuery_ = target_.substr(q + 1);
  path_ = PercentDecode(rawPath_).value_or(std::string());
  // Body and ReadBody dereference body_ without a check, so it must not stay null.
  if (!body_) body_ = std::make_unique<StringReader>(std::string());
}

Request::~Request() = default;

const std::vector<std::pair<std::string, std::string>>& Request::query() const {
  // The first call fills a mutable cache even though the method is const, so sharing a request
  // between threads needs outside locking.
  if (!query_) query_ = ParseQuery(rawQuery_);
  return *query_;
}

std::string Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query()) {
    if (k == name) return v;
  }
  // An absent parameter and one with an empty value look the same here; HasQuery tells them apart.
  return {};
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query()) {
    if (k == name) out.push_back(v);
  }
  return out;
}

bool Request::HasQuery(std::string_view name) const {
  for (const auto& kv : query()) {
    if (kv.first == name) return true;
  }
  return false;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& line : headers_.Values("Cookie")) {
    for (const auto& part : Split(line, ";")) {
      std::string_view p = TrimSpace(part);
      // Only the first "=" separates, so "t=a=b" has the value "a=b". The name is compared with
      // case, and the first match wins.
      auto eq = p.find('=');
      if (eq == std::string_view::npos || TrimSpace(p.substr(0, eq)) != name) continue;
      std::string_view v = TrimSpace(p.substr(eq + 1));
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Request::ContentLength() const {
  auto v = headers_.Find("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  std::string_view t = TrimSpace(*v);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // Trailing text ("12a") or a number beyond 64 bits gives nullopt, the same as a missing header.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return n;
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_) {
    if (k == name) return v;
  }
  return {};
}

void Request::SetPathValue(std::string name, std::string value) {
  // Replacing in place keeps names unique, so the first match in PathValue is the current value.
  for (auto& kv : pathValues_) {
    if (kv.first == name) {
      kv.second = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::move(name), std::move(value));
}

Reader& Request::Body() { return *body_; }

Result<std::string> Request::ReadBody(std::uint64_t limit) {
  // An announced length over the limit is refused before anything is read.
  if (auto n = ContentLength(); n && *n > limit) return Fail(msg::kBodyTooLarge);
  std::string out;
  char buf[64 << 10];
  for (;;) {
    auto n = body_->Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Counts the bytes that really arrive, which also covers bodies without an announced length.
    // Checking before the append keeps out within limit; exactly limit bytes pass.
    if (out.size() + *n > limit) return Fail(msg::kBodyTooLarge);
    out.append(buf, *n);
  }
}

}  // namespace olvenk::http
