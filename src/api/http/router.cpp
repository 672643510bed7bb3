// Router: pattern parsing, matching and precedence.
#include "api/http/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "api/http/messages.h"
#include "api/http/reply.h"

namespace olvenk::http {

namespace {

// Registration turns a pattern string into a list of typed segments; lookup splits the request
// path on slashes and tests it against the routes one by one. Among the routes that match, the
// more specific path shape wins, and the method only decides between equal shapes. The same shape
// comparison finds duplicates at registration. Registration also notes which inline routes are
// made of literals, so that asking where a handler runs can often skip the scan. Lookup results
// point into the route list, which has no lock here, so register routes before serving.
[[noreturn]] void badPattern(std::string_view pattern, std::string_view why) {
  fmt::print(stderr, "http: pattern {:?}: {}\n", std::string(pattern), why);
  std::abort();
}

// Takes an int because Router::Kind is private. The cases follow its declaration order (kLiteral
// 0, kSingle 1, kRest 2, kEnd 3), so reordering that enum would silently change precedence.
int rank(int kind) {
  // Literal and {$} are exact; {name} one segment; the rest-of-path forms the least.
  switch (kind) {
    case 0: return 3;
    case 3: return 3;
    case 1: return 2;
    default: return 1;
  }
}

// Negative means the route cannot serve the method. HEAD scores 2 on a HEAD route, 1 on a GET
// route, 0 on one without a method and -1 on a POST route.
int methodRank(std::string_view want, std::string_view have) {
  if (have.empty()) return 0;
  if (have == want) return 2;
  if (want == "HEAD" && have == "GET") return 1;
  return -1;
}

}  // namespace

void Router::Handle(std::string_view pattern, Handler h, Runs runs) {
  Route rt;
  rt.pattern = std::string(pattern);
  rt.handler = std::move(h);
  rt.runs = runs;
  std::string_view path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string_view::npos) {
    rt.method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    if (rt.method.empty()) badPattern(pattern, "empty method");
  }
  if (path.empty() || path.front() != '/') badPattern(pattern, "the path must begin with /");
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg.empty()) {
      if (!last) badPattern(pattern, "empty segment");
      // The empty text tells matchPath to bind no value. "/a/" becomes the literal "a" plus this
      // segment; "/" is this segment alone.
      rt.segs.push_back({Kind::kRest, ""});  // trailing slash: everything below
      break;
    }
    if (seg.front() == '{') {
      // The length test refuses "{" and "{}", while "{$}" has exactly three characters and passes.
      if (seg.back() != '}' || seg.size() < 3) badPattern(pattern, "bad wildcard");
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (name == "$") {
        if (!last) badPattern(pattern, "{$} must end the pattern");
        rt.segs.push_back({Kind::kEnd, ""});
      } else if (name.ends_with("...")) {
        if (!last) badPattern(pattern, "{name...} must end the pattern");
        rt.segs.push_back({Kind::kRest, std::string(name.substr(0, name.size() - 3))});
      } else {
        for (const auto& s : rt.segs) {
          if (s.kind == Kind::kSingle && s.text == name) badPattern(pattern, "duplicate wildcard name");
        }
        rt.segs.push_back({Kind::kSingle, std::string(name)});
      }
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos) badPattern(pattern, "bad wildcard");
      rt.segs.push_back({Kind::kLiteral, std::string(seg)});
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  for (const auto& other : routes_) {
    // Wildcard names do not count: "GET /a/{x}" conflicts with "GET /a/{y}", but "POST /a/{x}" may
    // stand beside either.
    if (other.method == rt.method && compareShape(other, rt) == 0) {
      badPattern(pattern, fmt::format("conflicts with the registered pattern {:?}", other.pattern));
    }
  }
  if (runs == Runs::kInline) {
    bool literal = std::all_of(rt.segs.begin(), rt.segs.end(), [](const Seg& g) { return g.kind == Kind::kLiteral; });
    if (literal && !rt.method.empty()) {
      // Cutting at the first slash drops extra spaces after the method. RunsFor must build its key
      // in the same form.
      inlineLiterals_.insert(rt.method + " " + std::string(pattern.substr(pattern.find('/'))));
    } else {
      // An exact string cannot stand for a wildcard or method-less route, so from here on RunsFor
      // has to go through Find.
      inlineOthers_ = true;
    }
  }
  routes_.push_back(std::move(rt));
}

// Orders two routes by how specific their paths are: > 0 when a is more specific. 0 means the
// same shape (a duplicate when the methods are equal too).
int Router::compareShape(const Route& a, const Route& b) {
  std::size_t n = std::min(a.segs.size(), b.segs.size());
  for (std::size_t i = 0; i < n; i++) {
    const Seg &x = a.segs[i], &y = b.segs[i];
    int rx = rank(static_cast<int>(x.kind)), ry = rank(static_cast<int>(y.kind));
    // The first differing segment decides: "/a/{x}" against "/{y}/b" gives 3 - 2 = 1 at once,
    // whatever follows.
    if (rx != ry) return rx - ry;
    // Different literals cannot match the same segment, so alphabetical order serves only to give
    // a nonzero, consistent answer.
    if (x.kind == Kind::kLiteral && x.text != y.text) return x.text < y.text ? 1 : -1;
    if (x.kind != y.kind) return x.kind == Kind::kEnd ? 1 : -1;
  }
  if (a.segs.size() != b.segs.size()) return a.segs.size() > b.segs.size() ? 1 : -1;
  return 0;
}

std::optional<std::vector<std::pair<std::string, std::string>>> Router::matchPath(
    const Route& rt, const std::vector<std::string_view>& parts) {
  // Without a rest-of-path segment the number of segments must agree: most routes end here.
  bool rest = !rt.segs.empty() && rt.segs.back().kind == Kind::kRest;
  // "/files/{p...}" has two segments, so "/files/" (parts "files" and "") passes with an empty
  // value, while "/files" has one part and fails.
  if (rest ? parts.size() < rt.segs.size() : parts.size() != rt.segs.size()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> values;
  for (std::size_t i = 0; i < rt.segs.size(); i++) {
    const Seg& s = rt.segs[i];
    if (s.kind == Kind::kRest) {
      if (i >= parts.size()) return std::nullopt;
      if (!s.text.empty()) {
        std::string rest;
        // Puts the slashes back: "/files/a/b" yields "a/b" for {p...}.
        for (std::size_t j = i; j < parts.size(); j++) {
          if (j > i) rest.push_back('/');
          rest.append(parts[j]);
        }
        values.emplace_back(s.text, std::move(rest));
      }
      return values;
    }
    if (i >= parts.size()) return std::nullopt;
    switch (s.kind) {
      case Kind::kLiteral:
        if (parts[i] != s.text) return std::nullopt;
        break;
      case Kind::kSingle:
        // "/users/" ends in an empty part, which "/users/{id}" must not take as an id; {$} below
        // accepts just that part.
        if (parts[i].empty()) return std::nullopt;
        values.emplace_back(s.text, std::string(parts[i]));
        break;
      case Kind::kEnd:
        if (!parts[i].empty()) return std::nullopt;
        break;
      case Kind::kRest: break;
    }
  }
  if (parts.size() != rt.segs.size()) return std::nullopt;
  return values;
}

std::optional<Router::Match> Router::Find(std::string_view method, std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view p = path.substr(1);
  for (;;) {
    auto slash = p.find('/');
    parts.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  const Route* best = nullptr;
  int bestMethod = -1;
  std::vector<std::pair<std::string, std::string>> bestValues;
  for (const auto& rt : routes_) {
    int m = methodRank(method, rt.method);
    if (m < 0) continue;
    auto values = matchPath(rt, parts);
    if (!values) continue;
    int c = best ? compareShape(rt, *best) : 1;
    // Shape comes before method, so a method-less "/a/b" beats "GET /a/{x}" for GET /a/b. The
    // method score counts only when c is 0.
    if (c > 0 || (c == 0 && m > bestMethod)) {
      best = &rt;
      bestMethod = m;
      bestValues = std::move(*values);
    }
  }
  if (!best) return std::nullopt;
  // The handler pointer refers to an element of routes_; a later Handle call may reallocate the
  // vector and leave it dangling.
  return Match{&best->handler, best->runs, best->pattern, std::move(bestValues)};
}

Runs Router::RunsFor(std::string_view method, std::string_view path) const {
  if (!inlineOthers_) {
    // A pattern of literals only, with this very method, is the best match its path can have.
    if (inlineLiterals_.empty()) return Runs::kOnWorker;
    std::string key;
    key.reserve(method.size() + 1 + path.size());
    key.append(method).append(" ").append(path);
    return inlineLiterals_.contains(key) ? Runs::kInline : Runs::kOnWorker;
  }
  auto m = Find(method, path);
  return m ? m->runs : Runs::kOnWorker;
}

void Router::Serve(Request& r, ResponseWriter& w) const {
  auto m = Find(r.Method(), r.Path());
  if (!m) return PlainError(w, 404, msg::kNotFound);
  for (auto& [k, v] : m->values) r.SetPathValue(k, v);
  (*m->handler)(r, w);
}

Handler Router::AsHandler() const {
  return [this](Request& r, ResponseWriter& w) { Serve(r, w); };
}

}  // namespace olvenk::http
