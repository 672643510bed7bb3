// The checks behind the client and assignment forms over HTTP: the time-zone list and its use on
// save, and the naming previews.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "api/routes/server_fixture.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

struct FormLab : ServerFixture {
  FormLab() { start(); }
  std::string url(const std::string& rel) const { return base + rel; }
};

json::value parsed(const HttpReply& r) { return json::parse(r.body); }

// as_array and as_string throw on another type, so a reply of the wrong shape fails the test
// instead of passing as an empty list.
std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// Runs the body with the process in another local zone.
template <class Fn>
void inZone(const char* tz, Fn fn) {
  // The text is copied at once, because setenv may overwrite or free what getenv points to. The
  // pointer is kept for its null check: an unset TZ must be unset again afterwards, not set to an
  // empty text.
  const char* before = std::getenv("TZ");
  std::string saved = before ? before : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  // An ASSERT that fails in the body returns from the lambda only, so the old zone is still put
  // back.
  fn();
  if (before) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

// The server runs in this process, so a change of TZ reaches it. It starts before either zone is
// set and then answers for two zones in turn, so the zone must be looked up after startup and not
// kept from the first request.
TEST(ClientFormRoutes, TimeZoneListAndTheServersOwnZone) {
  FormLab f;
  inZone("Europe/Berlin", [&] {
    auto r = Get(f.url("/api/timezones"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = parsed(r).as_object();
    EXPECT_EQ(v.at("server"), json::value("W. Europe Standard Time"));
    const auto& zones = v.at("zones").as_array();
    // The flag catches a missing entry; without it the name check in the loop would simply not
    // run.
    EXPECT_GT(zones.size(), 130u);
    bool berlin = false;
    for (const auto& z : zones) {
      if (z.at("id") == json::value("W. Europe Standard Time")) {
        berlin = true;
        EXPECT_EQ(z.at("name"), json::value("(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"));
      }
    }
    EXPECT_TRUE(berlin);
  });
  inZone("America/New_York",
         [&] { EXPECT_EQ(parsed(Get(f.url("/api/timezones"))).at("server"), "Eastern Standard Time"); });
}

TEST(ClientFormRoutes, ClientSaveTakesOnlyWindowsTimeZones) {
  FormLab f;
  // stored is compared when the status is 200 and error when it is 400.
  struct Case {
    std::string sent;
    int status;
    std::string stored, error;
  } cases[] = {
      {"W. Europe Standard Time", 200, "W. Europe Standard Time", ""},
      {" eastern standard time ", 200, "Eastern Standard Time", ""},  // Windows' own spelling
      {"", 200, "", ""},
      {"Europe/Berlin", 400, "",
       R"("Europe/Berlin" is not a Windows time zone. Pick one from the list (the names tzutil /l prints).)"},
      {"CET", 400, "", R"("CET" is not a Windows time zone. Pick one from the list (the names tzutil /l prints).)"},
  };
  for (const auto& c : cases) {
    json::object body{{"name", "Acme"}, {"timeZone", c.sent}};
    auto r = PostJSON(f.url("/api/clients"), json::serialize(body));
    // Stops at a wrong status, since at() below throws when the reply lacks the expected key.
    ASSERT_EQ(r.status, c.status) << c.sent << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(parsed(r).at("timeZone"), json::value(c.stored)) << c.sent;
    } else {
      EXPECT_EQ(parsed(r).at("error"), json::value(c.error)) << c.sent;
    }
  }
  // An update is held to the same rule, and a refused one changes nothing.
  auto made = parsed(PostJSON(f.url("/api/clients"), R"({"name":"Smith","timeZone":"UTC"})"));
  std::string id(made.at("id").as_string());
  auto refused = Http({"PUT",
                       f.url("/api/clients/" + id),
                       {"X-OLVENK: 1", "Content-Type: application/json"},
                       R"({"name":"Smith","timeZone":"Mars Standard Time"})",
                       30000});
  EXPECT_EQ(refused.status, 400);
  // Read from the store rather than a reply, to show that the refused save left the record alone.
  EXPECT_EQ(f.app->Clients->Get(id)->TimeZone, "UTC");
}

TEST(ClientFormRoutes, PatternPreviewOnTheSampleMachine) {
  FormLab f;
  // With serial 5CG1234XYZ, {SERIAL:4} takes the last four characters: ACME-4XYZ, and 4 + 1 + 4
  // gives maxLength 9. {#####} pads 42 to five digits, 00042. The {MODEL} case yields 15
  // characters, a null maxLength and one warning.
  struct Case {
    std::string body, name;
    json::value maxLength;
    std::size_t warnings;
  } cases[] = {
      {R"({"pattern":"{CLIENT}-{SERIAL:4}","code":"acme"})", "ACME-4XYZ", 9, 0},
      {R"({"pattern":"{CLIENT}-{#####}","code":"ACME","sequence":42})", "ACME-00042", 10, 0},
      // No code yet: the one a save would make from the name.
      {R"({"pattern":"{CLIENT}-{TYPE}","name":"Smith & Sons"})", "SMITHS-LT", 9, 0},
      {R"({"pattern":"{CLIENT}-{MODEL}","code":"ACME"})", "ACME-ELITEBOOK8", nullptr, 1},
      {R"({"pattern":"{CLIENT}_{SITE}","code":"ACME"})", "ACME", 4, 2},
  };
  for (const auto& c : cases) {
    auto r = PostJSON(f.url("/api/naming/pattern"), c.body);
    ASSERT_EQ(r.status, 200) << c.body << ": " << r.body;
    auto v = parsed(r).as_object();
    EXPECT_EQ(v.at("name"), json::value(c.name)) << c.body;
    EXPECT_EQ(v.at("maxLength"), c.maxLength) << c.body;
    EXPECT_EQ(v.at("warnings").as_array().size(), c.warnings) << c.body;
    EXPECT_EQ(v.at("machine"), json::value("HP EliteBook 840 G8 laptop, serial 5CG1234XYZ"));
  }
}

TEST(ClientFormRoutes, TypedNamePreview) {
  FormLab f;
  auto v = parsed(PostJSON(f.url("/api/naming/name"), R"({"computerName":" front desk_01 "})")).as_object();
  // Spaces and the underscore are dropped and the rest is upper-cased; one warning covers both
  // kinds of character.
  EXPECT_EQ(v.at("name"), json::value("FRONTDESK01"));
  EXPECT_EQ(strings(v.at("warnings")),
            std::vector<std::string>{R"(Windows refuses spaces and "_" in computer names; they are left out.)"});
  auto fine = parsed(PostJSON(f.url("/api/naming/name"), R"({"computerName":"acme-7"})")).as_object();
  EXPECT_EQ(fine.at("name"), json::value("ACME-7"));
  EXPECT_TRUE(fine.at("warnings").as_array().empty());
  // A body without computerName is answered with an empty name, not an error.
  EXPECT_EQ(parsed(PostJSON(f.url("/api/naming/name"), "{}")).at("name"), json::value(""));
}
