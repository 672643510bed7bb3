/*
 * Walks password sign-in over HTTP through one long scenario: open API, password set, lockout,
 * session expiry, removal. The steps share one server and one manual clock, so each relies on the
 * state left by those before it and their order matters. Session and lockout time moves by
 * clock.Advance, so a one-minute lock and a twelve-hour session pass at once.
 */
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"

using namespace olvenk;
using namespace olvenk::testing;

namespace {
// Keeps the text before the first semicolon, so "a=b; HttpOnly" gives "a=b", ready for a Cookie
// header.
std::string cookieOf(const HttpReply& r) {
  auto c = r.Header("set-cookie");
  return c.substr(0, c.find(';'));
}
}  // namespace

TEST(AuthRoutes, PasswordSessionsAndThrottle) {
  // Declared before the fixture so that it outlives it: the server is handed a pointer to this
  // clock.
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 10, 0, 0, 0, 0));
  ServerFixture f;
  core::OpenOptions o;
  o.clock = &clock;
  f.start(o);
  EXPECT_EQ(Get(f.base + "/api/auth/status").body, "{\"required\":false,\"signedIn\":true}\n");
  EXPECT_EQ(PostJSON(f.base + "/api/auth/login", R"({"anything":1})").status, 200);

  auto set = PostJSON(f.base + "/api/settings/password", R"({"password":"short"})");
  EXPECT_EQ(set.body, "{\"error\":\"Use at least 8 characters\"}\n");
  set = PostJSON(f.base + "/api/settings/password", R"({"password":"bench-secret-1"})");
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "{\"required\":true}\n");
  std::string mine = cookieOf(set);
  EXPECT_EQ(set.Header("set-cookie").find("Max-Age"), std::string::npos);  // a browser-session cookie

  EXPECT_EQ(Get(f.base + "/api/jobs").status, 401);
  EXPECT_EQ(Get(f.base + "/api/jobs", {"Cookie: " + mine}).status, 200);
  EXPECT_EQ(Get(f.base + "/api/auth/status").body, "{\"required\":true,\"signedIn\":false}\n");

  // Five wrong passwords each get 401; the next request gets 429 although its password is right.
  for (int i = 1; i <= 5; ++i) {
    auto bad = PostJSON(f.base + "/api/auth/login", R"({"password":"wrong"})");
    EXPECT_EQ(bad.status, 401) << i;
    EXPECT_EQ(bad.body, "{\"error\":\"That password is not right\"}\n");
  }
  auto locked = PostJSON(f.base + "/api/auth/login", R"({"password":"bench-secret-1"})");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "{\"error\":\"Too many attempts. Try again in 1m0s.\"}\n");
  // One second past the 1m0s named in the reply.
  clock.Advance(std::chrono::seconds(61));
  auto good = PostJSON(f.base + "/api/auth/login", R"({"password":"bench-secret-1"})");
  ASSERT_EQ(good.status, 200);
  // 43200 seconds are the 12 hours tested below.
  EXPECT_NE(good.Header("set-cookie").find("Max-Age=43200; HttpOnly; SameSite=Strict"), std::string::npos);
  std::string second = cookieOf(good);
  EXPECT_TRUE(f.app->Audit->First([](const model::AuditEntry& e) { return e.Action == "sign-in failed"; }));

  // Sessions end after 12 hours.
  clock.Advance(std::chrono::hours(12) + std::chrono::seconds(1));
  EXPECT_EQ(Get(f.base + "/api/jobs", {"Cookie: " + second}).status, 401);

  // Removing the password signs everyone out and leaves the API open.
  auto fresh = PostJSON(f.base + "/api/auth/login", R"({"password":"bench-secret-1"})");
  // Needs a fresh login, because the session in second has expired by now.
  auto removed = PostJSON(f.base + "/api/settings/password", R"({"remove":true})", {"Cookie: " + cookieOf(fresh)});
  EXPECT_EQ(removed.body, "{\"required\":false}\n");
  EXPECT_EQ(Get(f.base + "/api/jobs").status, 200);
  auto out = PostJSON(f.base + "/api/auth/logout", "{}");
  EXPECT_EQ(out.body, "{\"signedIn\":false}\n");
  EXPECT_NE(out.Header("set-cookie").find("olvenk_session=;"), std::string::npos);
}
