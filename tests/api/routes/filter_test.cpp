/*
 * Sends real HTTP requests to a running server and checks what happens around the route handlers:
 * who is refused, which headers a reply carries, and what the client sees when a handler throws.
 * Each test starts its own ServerFixture before the first request and addresses it through f.base.
 * Settings are changed in-process through f.app between requests, and the next request must
 * already obey them. Bodies compared as a whole include the trailing newline.
 */
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/http/json_reply.h"
#include "api/routes/server_fixture.h"

using namespace olvenk;
using namespace olvenk::testing;

TEST(Filter, HeadersHostCheckAndCrossSiteGuard) {
  ServerFixture f;
  f.start();
  auto health = Get(f.base + "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(health.Header("x-frame-options"), "DENY");
  EXPECT_EQ(health.Header("content-security-policy"), "");  // open routes skip the page rules
  auto j = boost::json::parse(health.body).as_object();
  EXPECT_TRUE(j.at("ok").as_bool());
  EXPECT_EQ(j.at("version").as_string(), "0.2.0");

  auto jobs = Get(f.base + "/api/jobs");
  EXPECT_EQ(jobs.status, 200);
  EXPECT_NE(jobs.Header("content-security-policy"), "");
  EXPECT_EQ(jobs.Header("content-type"), "application/json; charset=utf-8");

  // The message quotes the name without ":8080", so the port is cut off before the name is judged.
  // The extra backslashes match the quotes as JSON escapes them in the body.
  auto badHost = Get(f.base + "/api/jobs", {"Host: evil.example.com:8080"});
  EXPECT_EQ(badHost.status, 421);
  EXPECT_NE(badHost.body.find("OLVENK does not recognize the name \\\"evil.example.com\\\""), std::string::npos)
      << badHost.body;
  EXPECT_EQ(Get(f.base + "/api/jobs", {"Host: OLVENK-TEST"}).status, 200);
  EXPECT_EQ(Get(f.base + "/boot/ipxe/start", {"Host: evil.example.com"}).status, 200);  // open route

  // Http sends just the headers listed here, so X-OLVENK is missing and the POST is refused.
  auto noHeader = Http({"POST", f.base + "/api/settings/test-notification", {}, "{}", 5000});
  EXPECT_EQ(noHeader.status, 403);
  EXPECT_EQ(noHeader.body, "{\"error\":\"Missing request header\"}\n");
  EXPECT_EQ(PostJSON(f.base + "/api/settings/test-notification", "{}", {"Origin: http://127.0.0.1:9999"}).status, 200);
  EXPECT_EQ(PostJSON(f.base + "/api/settings/test-notification", "{}", {"Origin: https://other.example"}).body,
            "{\"error\":\"Cross-origin request refused\"}\n");

  // A known path with another method, and an unknown API path, end at the "/" handler.
  auto wrongMethod = Http({"DELETE", f.base + "/api/jobs", {"X-OLVENK: 1"}, "", 5000});
  EXPECT_EQ(wrongMethod.status, 404);
  EXPECT_EQ(wrongMethod.body, "404 page not found\n");
  // A path outside /api gets a page with 200, not a 404. The text expected here belongs to a build
  // without the web interface.
  auto page = Get(f.base + "/clients/abc");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("The OLVENK web interface was not included in this build."), std::string::npos);
}

TEST(Filter, ThrowingHandlerGets500AndTheServerGoesOn) {
  ServerFixture f;
  f.start({}, {}, 0, [](api::Server& s) {
    // The exception's text may appear in the log but not in the reply.
    s.Mux().Handle("GET /api/test-throw",
                   [](http::Request&, http::ResponseWriter&) { throw std::runtime_error("boom"); });
  });
  auto r = Get(f.base + "/api/test-throw");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"Something went wrong on the server. Details are in the server log.\"}\n");
  EXPECT_EQ(Get(f.base + "/api/health").status, 200);
  EXPECT_NE(ReadText(f.data("logs/olvenk.log")).find("panic on GET /api/test-throw: boom"), std::string::npos);
}

TEST(Filter, BootNetworksLimitTheBootAndAgentRoutes) {
  ServerFixture f;
  f.start();
  f.app->UpdateSettings([](model::Settings& s) { s.BootNetworks = {"10.99.0.0/16"}; });
  auto script = Get(f.base + "/boot/ipxe/start");
  // The refusal comes with status 200 because iPXE runs only a script it fetched successfully; the
  // agent route can use a plain 403.
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("echo This network may not network-boot from OLVENK."), std::string::npos) << script.body;
  auto agent = PostJSON(f.base + "/api/agent/hello", "{}");
  EXPECT_EQ(agent.status, 403);
  EXPECT_EQ(Get(f.base + "/api/health").status, 200);
  f.app->UpdateSettings([](model::Settings& s) { s.BootNetworks = {"127.0.0.0/8"}; });
  EXPECT_NE(Get(f.base + "/boot/ipxe/start").body.find("chain --replace ${olvenk}/boot/ipxe/menu"), std::string::npos);
}
