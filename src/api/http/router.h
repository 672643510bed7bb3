// Router: method-qualified path patterns with {name} segments and a trailing {name...}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/http/handler.h"

namespace olvenk::http {

// Patterns are "[METHOD ]/path". A segment "{name}" matches one non-empty segment; a last
// segment "{name...}" matches the rest of the path (possibly empty); a pattern ending in "/"
// matches every path below it ("/" matches everything); a last segment "{$}" matches only the
// path ending in that slash. A pattern without a method matches every method; "GET" also
// matches HEAD. The most specific pattern wins: segment by segment from the left, a literal
// beats "{name}", which beats the rest-of-path forms; on equal paths a pattern naming the
// request's method beats "GET" serving HEAD, which beats a pattern without a method. So a known
// path asked with a method nobody registered falls to the method-less pattern that matches
// ("/" when nothing else does).
class Router {
 public:
  struct Match {
    const Handler* handler = nullptr;
    Runs runs = Runs::kOnWorker;
    std::string pattern;
    std::vector<std::pair<std::string, std::string>> values;
  };

  // Registers h. A malformed pattern, or one identical to a registered one (the same method
  // and the same path shape, wildcard names aside), is a programming error: the process aborts
  // with the pattern in the message.
  void Handle(std::string_view pattern, Handler h, Runs runs = Runs::kOnWorker);
  // The best pattern for method and a clean, decoded path; nullopt when none matches.
  std::optional<Match> Find(std::string_view method, std::string_view path) const;
  // Where the handler that would serve method and path runs (OnWorker when none matches).
  Runs RunsFor(std::string_view method, std::string_view path) const;
  // Routes r (path values set from the pattern) or answers 404 "404 page not found".
  void Serve(Request& r, ResponseWriter& w) const;
  // A Handler that routes through this router (which must outlive it).
  Handler AsHandler() const;

 private:
  enum class Kind { kLiteral, kSingle, kRest, kEnd };
  struct Seg {
    Kind kind;
    std::string text;  // literal text or wildcard name
  };
  struct Route {
    std::string pattern, method;
    std::vector<Seg> segs;
    Handler handler;
    Runs runs = Runs::kOnWorker;
  };
  static std::optional<std::vector<std::pair<std::string, std::string>>> matchPath(
      const Route& rt, const std::vector<std::string_view>& parts);
  static int compareShape(const Route& a, const Route& b);

  std::vector<Route> routes_;
  // "METHOD /path" of the Inline routes made of literals only; whether any other is Inline.
  std::unordered_set<std::string> inlineLiterals_;
  bool inlineOthers_ = false;
};

}  // namespace olvenk::http
