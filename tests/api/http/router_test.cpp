// Router: which pattern wins, the values it takes from the path, and duplicate patterns.
#include "api/http/router.h"

#include <gtest/gtest.h>

namespace olvenk::http {
namespace {

// The catch-all "/" is registered first and "catalog" before "{id}", so the wins expected below
// can't come from registration order alone. The handlers are empty because Find reports the
// pattern without running anything.
Router tableRouter() {
  Router r;
  for (const char* p :
       {"/", "GET /api/health", "GET /api/clients", "POST /api/clients", "GET /api/clients/{id}",
        "PUT /api/clients/{id}", "POST /api/clients/{id}/clone", "GET /api/drivers/catalog", "GET /api/drivers/{id}",
        "GET /boot/image/{id}/{path...}", "GET /boot/files/{name}", "/static/", "GET /exact/{$}", "HEAD /api/health"}) {
    r.Handle(p, [](Request&, ResponseWriter&) {});
  }
  return r;
}

TEST(Router, MostSpecificPatternWins) {
  Router r = tableRouter();
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;
  };
  // A pattern ending in "/" takes the whole subtree, so "/static/app.js" matches but "/static"
  // does not. {$} pins the path to end right there. {path...} accepts an empty rest, yet the slash
  // before it must be present: "/boot/image/i1/" matches and "/boot/image/i1" falls to "/".
  const Case cases[] = {
      {"GET", "/api/clients", "GET /api/clients"},
      {"POST", "/api/clients", "POST /api/clients"},
      {"GET", "/api/clients/abc", "GET /api/clients/{id}"},
      {"PUT", "/api/clients/abc", "PUT /api/clients/{id}"},
      {"POST", "/api/clients/abc/clone", "POST /api/clients/{id}/clone"},
      // A literal segment beats a wildcard in the same place.
      {"GET", "/api/drivers/catalog", "GET /api/drivers/catalog"},
      {"GET", "/api/drivers/x1", "GET /api/drivers/{id}"},
      // Known paths with a method nobody registered fall to "/".
      {"DELETE", "/api/clients", "/"},
      {"PATCH", "/api/clients/abc", "/"},
      {"POST", "/api/health", "/"},
      // GET serves HEAD unless HEAD has its own pattern.
      {"HEAD", "/api/clients/abc", "GET /api/clients/{id}"},
      {"HEAD", "/api/health", "HEAD /api/health"},
      // {id} needs a non-empty segment; deeper paths need their own pattern.
      {"GET", "/api/clients/", "/"},
      {"GET", "/api/clients/a/b", "/"},
      {"GET", "/boot/image/i1/sources/boot.wim", "GET /boot/image/{id}/{path...}"},
      {"GET", "/boot/image/i1/", "GET /boot/image/{id}/{path...}"},
      {"GET", "/boot/image/i1", "/"},
      {"DELETE", "/static/app.js", "/static/"},
      {"GET", "/static/", "/static/"},
      {"GET", "/static", "/"},
      {"GET", "/exact/", "GET /exact/{$}"},
      {"GET", "/exact/more", "/"},
      {"GET", "/anything/else", "/"},
  };
  for (const auto& c : cases) {
    auto m = r.Find(c.method, c.path);
    // A miss must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(m.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(m->pattern, c.pattern) << c.method << " " << c.path;
  }
}

TEST(Router, PathValues) {
  Router r = tableRouter();
  // {id} takes one segment, "img7", while {path...} keeps the slashes of all that follows. The
  // values come back in the order of the pattern's wildcards.
  auto m = r.Find("GET", "/boot/image/img7/efi/boot/bootx64.efi");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->values.size(), 2u);
  EXPECT_EQ(m->values[0], (std::pair<std::string, std::string>{"id", "img7"}));
  EXPECT_EQ(m->values[1], (std::pair<std::string, std::string>{"path", "efi/boot/bootx64.efi"}));

  // Serve hands them to the request.
  std::string seen;
  Router one;
  // PathValue gives an empty string for a name the pattern doesn't have, which is why the expected
  // text ends in a bare "|".
  one.Handle("POST /api/apps/{id}/versions/{vid}/promote", [&](Request& q, ResponseWriter&) {
    seen = q.PathValue("id") + "|" + q.PathValue("vid") + "|" + q.PathValue("none");
  });
  // The escape is decoded before the value reaches the handler, so "a%20b" is seen as "a b".
  Request req("POST", "/api/apps/a%20b/versions/v2/promote", {}, "127.0.0.1:1", false);
  ResponseWriter w;
  one.Serve(req, w);
  EXPECT_EQ(seen, "a b|v2|");
}

TEST(Router, NoMatchIs404) {
  Router r;
  r.Handle("GET /only", [](Request&, ResponseWriter&) {});
  Request req("GET", "/other", {}, "127.0.0.1:1", false);
  ResponseWriter w;
  r.Serve(req, w);
  // Without a "/" route nothing catches the path, and Serve writes the 404 itself.
  EXPECT_EQ(w.StatusCode(), 404);
  EXPECT_EQ(w.BodyText(), "404 page not found\n");
}

TEST(Router, WhereTheBestRouteRuns) {
  auto none = [](Request&, ResponseWriter&) {};
  struct Case {
    // Each case brings its own routes and gets a fresh Router, because overlapping patterns such
    // as "GET /x/{id}" recur with different Runs values and would count as duplicates in a shared
    // one.
    std::vector<std::pair<std::string, Runs>> routes;
    const char* method;
    const char* path;
    Runs want;
  };
  // The answer must come from the single best route, not from whichever matching route happens to
  // be inline. With both "/x/{id}" and "/x/new" registered, "/x/new" takes its own setting and
  // "/x/7" that of the wildcard. When nothing matches, the request goes to a worker.
  const Case cases[] = {
      {{{"GET /api/health", Runs::kInline}, {"/", Runs::kOnWorker}}, "GET", "/api/health", Runs::kInline},
      // Another method reaches another route.
      {{{"GET /api/health", Runs::kInline}, {"/", Runs::kOnWorker}}, "POST", "/api/health", Runs::kOnWorker},
      {{{"GET /api/health", Runs::kInline}, {"/", Runs::kOnWorker}}, "GET", "/api/health/x", Runs::kOnWorker},
      {{{"GET /x/{id}", Runs::kInline}}, "GET", "/x/7", Runs::kInline},
      // A more specific route that is not Inline wins over an Inline wildcard.
      {{{"GET /x/{id}", Runs::kInline}, {"GET /x/new", Runs::kOnWorker}}, "GET", "/x/new", Runs::kOnWorker},
      {{{"GET /x/{id}", Runs::kOnWorker}, {"GET /x/new", Runs::kInline}}, "GET", "/x/new", Runs::kInline},
      {{{"GET /x/{id}", Runs::kOnWorker}, {"GET /x/new", Runs::kInline}}, "GET", "/x/7", Runs::kOnWorker},
      {{{"/files/", Runs::kInline}}, "GET", "/files/a/b", Runs::kInline},
      {{}, "GET", "/", Runs::kOnWorker},
  };
  for (const auto& c : cases) {
    Router r;
    for (const auto& [pattern, runs] : c.routes) r.Handle(pattern, none, runs);
    EXPECT_EQ(r.RunsFor(c.method, c.path), c.want) << c.method << " " << c.path;
  }
}

TEST(RouterDeathTest, DuplicateAndMalformedPatternsAbort) {
  // Wildcard names don't make patterns distinct: {id} and {other} cover exactly the same paths.
  // The death tests run this in a child process, so the abort doesn't end the test run.
  auto dup = [] {
    Router r;
    r.Handle("GET /api/clients/{id}", [](Request&, ResponseWriter&) {});
    r.Handle("GET /api/clients/{other}", [](Request&, ResponseWriter&) {});
  };
  EXPECT_DEATH(dup(), "conflicts with the registered pattern");
  // After the method the pattern must start with a slash. In the next check, {rest...} already
  // takes everything to the end of the path, so a segment behind it could never be reached.
  EXPECT_DEATH(([] { Router().Handle("GET api", [](Request&, ResponseWriter&) {}); }()), "must begin with /");
  EXPECT_DEATH(([] { Router().Handle("/a/{rest...}/b", [](Request&, ResponseWriter&) {}); }()), "must end");
  // The same path under two methods is no duplicate.
  Router r;
  r.Handle("GET /x", [](Request&, ResponseWriter&) {});
  r.Handle("POST /x", [](Request&, ResponseWriter&) {});
  // A pattern without a method overlaps both routes above but is less specific than either, so it
  // is no conflict. Reaching the end without an abort is the whole check.
  r.Handle("/x", [](Request&, ResponseWriter&) {});
}

}  // namespace
}  // namespace olvenk::http
