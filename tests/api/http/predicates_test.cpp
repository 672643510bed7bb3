// The request predicates, HTML-safe JSON, HTTP dates and URL helpers.
#include "api/http/predicates.h"

#include <gtest/gtest.h>

#include "api/http/http_date.h"
#include "api/http/json_reply.h"
#include "api/http/request.h"
#include "api/http/response_writer.h"
#include "api/http/url.h"

namespace olvenk::http {
namespace {

TEST(Predicates, HostOnlyAndSameOrigin) {
  // A port is cut only where it can be told from the address: "[::1]:8443" loses brackets and
  // port, while bare "fe80::1" has several colons and stays whole.
  const std::pair<const char*, const char*> hosts[] = {
      {"example:8080", "example"},
      {"[::1]:8443", "::1"},
      {"[::1]", "::1"},
      {"10.0.0.5", "10.0.0.5"},
      {"fe80::1", "fe80::1"},
      {"", ""},
      {"name", "name"},
  };
  for (auto [in, want] : hosts) EXPECT_EQ(HostOnly(in), want) << in;

  EXPECT_TRUE(SameOrigin("http://Server:8080", "server:9000"));  // ports and case do not count
  EXPECT_TRUE(SameOrigin("https://[::1]:8443", "[::1]:8080"));
  EXPECT_FALSE(SameOrigin("http://evil.example", "server:8080"));
  // The whole host must match. A prefix test would let "server.evil" pass for "server".
  EXPECT_FALSE(SameOrigin("https://server.evil", "server"));
}

TEST(Predicates, AllowedHost) {
  // The padding and capitals check that configured names are trimmed and compared without case, so
  // this entry still admits "imaging.example.com".
  std::vector<std::string> names = {" Imaging.Example.COM ", "bench"};
  struct Case {
    const char* host;
    bool ok;
  };
  // IP literals, "localhost" and an empty host pass without being listed. The machine name passes
  // in full or as its first label, so "DEPLOY01" is accepted but the partial "deploy01.corp" is
  // not.
  const Case cases[] = {
      {"", true},         {"192.168.1.10:8080", true},   {"[fe80::1]:8443", true}, {"localhost:8080", true},
      {"DEPLOY01", true}, {"deploy01.corp.local", true}, {"deploy01.corp", false}, {"imaging.example.com", true},
      {"BENCH:80", true}, {"evil.example", false},       {"deploy02", false},
  };
  for (auto c : cases) EXPECT_EQ(AllowedHost(c.host, "deploy01.corp.local", names), c.ok) << c.host;
  // An empty machine name with no extra names must match nothing, rather than turn the check off.
  EXPECT_FALSE(AllowedHost("deploy01", "", {}));
}

TEST(Predicates, AllowedClient) {
  // The unparsable entry sits before valid ones on purpose: it has to be skipped without losing
  // the networks after it.
  std::vector<std::string> admin = {" 203.0.113.0/24", "not a network", "2001:db8::/32", "198.51.100.7/32"};
  struct Case {
    const char* remote;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", true},
      {"[::1]:5000", true},
      {"10.1.2.3:80", true},
      {"172.16.0.1:1", true},
      {"172.31.255.255:1", true},
      {"172.32.0.1:1", false},
      {"192.168.0.9:1", true},
      {"169.254.10.1:1", true},
      {"[fd12::1]:1", true},
      {"[fe80::1%eth0]:1", true},
      {"[::ffff:10.0.0.1]:1", true},
      {"8.8.8.8:53", false},
      {"203.0.113.77:1", true},
      {"198.51.100.7:1", true},
      {"198.51.100.8:1", false},
      {"[2001:db8::5]:1", true},
      {"[2001:db9::5]:1", false},
      {"garbage", false},
      {"", false},
  };
  for (auto c : cases) EXPECT_EQ(AllowedClient(c.remote, admin), c.ok) << c.remote;
  // An empty list adds no networks; it does not open the server to public addresses.
  EXPECT_FALSE(AllowedClient("8.8.8.8:53", {}));
}

TEST(Predicates, PublicAPI) {
  // Paths are compared exactly, so a trailing slash or a longer word such as "healthz" still needs
  // a login.
  for (const char* p : {"/api/health", "/api/auth/login", "/api/auth/status"}) EXPECT_TRUE(PublicAPI(p)) << p;
  for (const char* p : {"/api/health/", "/api/auth/logout", "/api/healthz", "/"}) EXPECT_FALSE(PublicAPI(p)) << p;
}

TEST(JSONReply, EscapesForHTMLAndWritesConventions) {
  EXPECT_EQ(EscapeJSONForHTML(R"({"a":"<b>&</b>","s":"x\u2028y"})"),
            R"({"a":"\u003cb\u003e\u0026\u003c/b\u003e","s":"x\u2028y"})");
  // Here the separators are real UTF-8 bytes. The literal is split after \xa8 because the
  // following "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(EscapeJSONForHTML("{\"p\":\"a\xe2\x80\xa8"
                              "b\xe2\x80\xa9\"}"),
            "{\"p\":\"a\\u2028b\\u2029\"}");
  ResponseWriter w;
  WriteErr(w, 409, "Build \"x\" <uses> it");
  EXPECT_EQ(w.StatusCode(), 409);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.BodyText(), "{\"error\":\"Build \\\"x\\\" \\u003cuses\\u003e it\"}\n");
}

TEST(HTTPDate, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // All three forms name the same second. The two-digit year 94 is read as 1994, and the last form
  // pads its day with a space and carries no zone.
  for (const char* t :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseHTTPDate(t), 784111777) << t;
  }
  for (const char* t : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 6 Nov 1994 08:49:37 GMT",
                        "Sun, 06 Foo 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHTTPDate(t)) << t;
  }
}

TEST(URL, DecodeQueryAndClean) {
  EXPECT_EQ(PercentDecode("/a%20b%2Fc"), "/a b/c");
  EXPECT_FALSE(PercentDecode("/bad%zz"));
  EXPECT_FALSE(PercentDecode("/end%2"));
  // Splitting comes before decoding, so %26 yields a literal "&" inside x. The empty part between
  // "&&" and the undecodable "bad" pair are dropped, and the repeated q is kept, which leaves four
  // pairs in their order.
  auto q = ParseQuery("q=a+b&x=%26&&flag&q=2&bad=%zz");
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"q", "a b"}));
  EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"x", "&"}));
  EXPECT_EQ(q[2], (std::pair<std::string, std::string>{"flag", ""}));
  // ".." stops at the root, so "/../../x" becomes "/x". A trailing slash survives in "/a/b/", but
  // "/a/b/.." ends as "/a" without one.
  const std::pair<const char*, const char*> paths[] = {
      {"/", "/"},        {"", "/"},          {"/a/b", "/a/b"},   {"/a//b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../../x", "/x"}, {"/a/b/", "/a/b/"}, {"/a/..", "/"},    {"/a/b/..", "/a"},
  };
  for (auto [in, want] : paths) EXPECT_EQ(CleanPath(in), want) << in;

  Request r("GET", "/p?q=a+b&q=c", Headers(), "1.2.3.4:5", false);
  EXPECT_EQ(r.Query("q"), "a b");
  EXPECT_EQ(r.QueryValues("q").size(), 2u);
  Headers h;
  // The two header lines differ in case and are still searched together. Quotes around a cookie
  // value are not part of it.
  h.Add("cookie", "a=1; olvenk_session=\"tok en\"");
  h.Add("Cookie", "b=2");
  Request c("GET", "/", h, "1.2.3.4:5", false);
  EXPECT_EQ(c.Cookie("olvenk_session"), "tok en");
  EXPECT_EQ(c.Cookie("b"), "2");
  EXPECT_FALSE(c.Cookie("missing"));
}

}  // namespace
}  // namespace olvenk::http
