/*
 * Pins down the JSON text of the records and what reading it back yields. There are two ways in:
 * FromJSON stops with an error that names the place of a bad value, as suits a request, while
 * ArrayFromJSONEach resets the bad value, reports it through a callback and goes on, as suits a
 * stored file. Around these, the tests cover omitted and null members, defaults, maps, raw JSON
 * and indentation.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "model/app.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/device.h"
#include "model/driver.h"
#include "model/event.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "model/overview.h"
#include "model/settings.h"
#include "model/system.h"

using namespace olvenk;
using namespace olvenk::model;

// The same hardware values sit at the top level of a device but under a "hardware" key in a
// deployment, so a reader cannot treat the two alike.
TEST(RecordJSON, DeviceFlattensHardwareDeploymentNestsIt) {
  Device d;
  d.ID = "dev1";
  d.MAC = "aa:bb:cc:dd:ee:ff";
  d.Serial = "SN1";
  std::string dj = ToJSON(d);
  EXPECT_TRUE(dj.starts_with(R"({"id":"dev1","mac":"aa:bb:cc:dd:ee:ff","serial":"SN1",)")) << dj;
  EXPECT_EQ(dj.find("hardware"), std::string::npos);

  Deployment dep;
  dep.ID = "d1";
  dep.Hardware.MAC = "aa:bb:cc:dd:ee:ff";
  std::string pj = ToJSON(dep);
  EXPECT_NE(pj.find(R"("hardware":{"mac":"aa:bb:cc:dd:ee:ff")"), std::string::npos);
  // An empty token hash is left out altogether; the round trip below sets one and expects it back.
  EXPECT_EQ(pj.find("tokenHash"), std::string::npos);
  // Unlike the hash, empty lists and unset times keep their keys: a list becomes null, a time the
  // first instant of year 1 in UTC.
  EXPECT_NE(pj.find(R"("steps":null,"apps":null)"), std::string::npos);
  EXPECT_NE(pj.find(R"("finished":"0001-01-01T00:00:00Z")"), std::string::npos);
}

TEST(RecordJSON, ClientSecretsAreOmittedWhenEmpty) {
  Client c;
  c.Name = "Acme";
  std::string j = ToJSON(c);
  for (const char* key : {"localAdminPassword", "domainPassword", "productKey"}) {
    EXPECT_EQ(j.find(key), std::string::npos) << key;
  }
  // A secret that is set is written exactly as the record holds it.
  c.ProductKey = "enc:v1:abc";
  EXPECT_NE(ToJSON(c).find(R"("productKey":"enc:v1:abc")"), std::string::npos);
}

TEST(RecordJSON, RoundTripIsExact) {
  Deployment d;
  d.ID = "abc";
  d.Hardware.Disks = {{0, "Samsung", 512, "NVMe", true, false}};
  d.Steps = {{"partition", "Partition disk", "done"}};
  d.MissingDrivers = {"PCI\\VEN_8086"};
  // One time has nanoseconds and the offset +02:00 (7200 seconds), the other whole seconds and
  // -05:00, so a fraction and offsets of both signs pass through the text.
  d.Created = Time::FromCivil(2024, 5, 1, 13, 45, 7, 123456789, 7200);
  d.Updated = Time::FromCivil(2024, 5, 1, 13, 45, 7, 0, -18000);
  d.TokenHash = "ff";
  // Holds a two-byte UTF-8 letter, which must survive, and a quote, a backslash and a tab, which
  // JSON requires to be escaped.
  d.Message = "caf\xC3\xA9 \"quoted\" \\ tab\t";
  Deployment back;
  ASSERT_TRUE(FromJSON(ToJSON(d), back));
  EXPECT_EQ(back, d);

  // The array writer takes pointers, so one record can stand in the list twice.
  std::vector<const Deployment*> list{&d, &d};
  auto arr = ArrayFromJSON<Deployment>(ArrayToJSON(list));
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ((*arr)[1], d);
}

TEST(RecordJSON, InvalidUTF8IsReplacedSoTheFileStaysReadable) {
  Job j;
  // The bytes FF and FE never occur in valid UTF-8. Each is replaced by its own U+FFFD (EF BF BD),
  // so two bad bytes give two replacement characters.
  j.Message = "bad \xff\xfe byte";
  std::string text = ToJSON(j);
  Job back;
  ASSERT_TRUE(FromJSON(text, back));
  EXPECT_EQ(back.Message, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST(RecordJSON, DecodeErrors) {
  Job j;
  auto st = FromJSON(R"({"progress":"ten"})", j);
  ASSERT_FALSE(st);
  // Well-formed JSON with a value of the wrong type is not a syntax error; text that breaks off
  // is. Callers can tell the two apart by kSyntaxError.
  EXPECT_FALSE(st.error().Is(kSyntaxError));
  auto syntax = FromJSON(R"({"progress":)", j);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().Is(kSyntaxError));
  EXPECT_FALSE(ArrayFromJSON<Job>(R"({"id":"x"})"));
}

// A value that does not decode in a request body fails the whole body, naming where it sits.
TEST(RecordJSON, RequestErrorsNameTheField) {
  // Both the day (April has 30) and the offset are out of range. The expected message names the
  // day, so that fault is the one reported.
  const char* hostile = "2026-04-31T16:30:03.3+99:65";
  const std::string badTime = fmt::format("parsing time \"{}\": day out of range", hostile);
  // A place is built from member names joined by dots and list positions counted from 0, so the
  // second version's time is versions[1].added. A wrong JSON type names the type wanted; a string
  // that is no valid time carries the parser's reason.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {fmt::format(R"({{"name":"x","lastChecked":"{}"}})", hostile), "field lastChecked: " + badTime},
      {R"({"versions":[{"id":"v1"},{"added":"2026-01-01T00:00:00+24:00"}]})",
       R"(field versions[1].added: parsing time "2026-01-01T00:00:00+24:00": offset out of range)"},
      {R"({"phase":"two"})", "cannot unmarshal string into field phase of type int"},
      {R"({"successCodes":[0,"x"]})", "cannot unmarshal string into field successCodes[1] of type int"},
      {R"({"source":"winget"})", "cannot unmarshal string into field source of type object"},
  };
  for (const auto& c : cases) {
    // A fresh record for each body, so values decoded before an earlier failure cannot linger.
    App a;
    auto st = FromJSON(c.body, a);
    ASSERT_FALSE(st) << c.body;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  DriverPack p;
  auto st = FromJSON(fmt::format(R"({{"model":"x","lastChecked":"{}"}})", hostile), p);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "field lastChecked: " + badTime);
  Deployment d;
  st = FromJSON(R"({"hardware":{"disks":[{"sizeGb":"big"}]}})", d);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "cannot unmarshal string into field hardware.disks[0].sizeGb of type int");
}

// A stored record loads whatever one of its values holds: that value is reset to its zero value
// and reported with the record's place and ID; the rest of the record is kept.
TEST(RecordJSON, StoredValuesThatDoNotDecodeAreResetAndReported) {
  // The first record is good, the second has five bad values at different depths, and the third
  // has no ID and a number where a time belongs.
  const char* file = R"([
    {"id":"a","name":"good","lastChecked":"2026-04-30T10:00:00+02:00"},
    {"id":"b","name":"kept","successCodes":[0,"x",3010],"phase":"x","source":"winget",
     "versions":[{"id":"v","size":5,"added":"yesterday"}],"lastChecked":"2026-05-01T16:30:03.3+:0:05"},
    {"name":"no id","created":7}])";
  std::vector<std::tuple<std::size_t, std::string, std::string>> seen;
  std::vector<std::string> messages;
  std::vector<App> apps;
  // Finished records go to the first callback and problems to the second, which identifies the
  // record by its position and ID.
  auto st = ArrayFromJSONEach<App>(
      file, [&](App&& a) { apps.push_back(std::move(a)); },
      [&](std::size_t i, const std::string& id, const FieldProblem& p) {
        seen.emplace_back(i, id, p.field);
        messages.push_back(p.message);
      });
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].LastChecked, Time::FromCivil(2026, 4, 30, 10, 0, 0, 0, 7200));
  const App& b = apps[1];
  EXPECT_EQ(b.Name, "kept");
  // A bad element is zeroed in place, not dropped, so [0,"x",3010] becomes 0, 0, 3010 and the
  // later codes keep their positions.
  EXPECT_EQ(b.SuccessCodes, (std::vector<std::int64_t>{0, 0, 3010}));
  EXPECT_EQ(b.Phase, 0);
  EXPECT_EQ(b.Source, Source{});
  // The reset stays as small as possible: the version loses its time but keeps its ID and size.
  ASSERT_EQ(b.Versions.size(), 1u);
  EXPECT_EQ(b.Versions[0].ID, "v");
  EXPECT_EQ(b.Versions[0].Size, 5);
  EXPECT_TRUE(b.Versions[0].Added.IsZero());
  EXPECT_TRUE(b.LastChecked.IsZero());
  EXPECT_EQ(apps[2].Name, "no id");
  EXPECT_TRUE(apps[2].Created.IsZero());
  using Seen = std::tuple<std::size_t, std::string, std::string>;
  // Problems arrive in the order of the text. The last one has an empty ID, so there the position
  // is all that identifies the record.
  EXPECT_EQ(seen, (std::vector<Seen>{{1, "b", "successCodes[1]"},
                                     {1, "b", "phase"},
                                     {1, "b", "source"},
                                     {1, "b", "versions[0].added"},
                                     {1, "b", "lastChecked"},
                                     {2, "", "created"}}));
  EXPECT_EQ(messages[4], R"(field lastChecked: parsing time "2026-05-01T16:30:03.3+:0:05": not RFC 3339)");

  // What is not an array of records still fails: there is no value to reset.
  auto none = [](std::size_t, const std::string&, const FieldProblem&) {};
  // An object instead of an array, an element that is no object, and text that breaks off.
  for (const char* text : {R"({"id":"a"})", R"([{"id":"a"},7])", R"([{"id":)"}) {
    EXPECT_FALSE(ArrayFromJSONEach<App>(
        text, [](App&&) {}, none))
        << text;
  }
}

TEST(RecordJSON, SettingsDecodeOverDefaults) {
  // Members absent from the text keep the defaults the record was built with, even inside an
  // object given in part: pool sets its start, yet mask and lease stay.
  Settings s;
  ASSERT_TRUE(FromJSON(R"({"orgName":"Acme","pool":{"start":"10.0.0.100"},"backup":{"keep":3}})", s));
  EXPECT_EQ(s.OrgName, "Acme");
  EXPECT_EQ(s.Pool.Start, "10.0.0.100");
  EXPECT_EQ(s.Pool.Mask, "255.255.255.0");
  EXPECT_EQ(s.Pool.LeaseMinutes, 120);
  EXPECT_EQ(s.Backup.Keep, 3);
  EXPECT_TRUE(s.Backup.Enabled);
  EXPECT_EQ(s.BootMode, "proxy");
}

// A map with dynamic keys is an object in key order, {} when empty; a value that does not decode
// is named by its key.
TEST(RecordJSON, MapsAreObjectsInKeyOrder) {
  HealthSummary h;
  h.Version = "1";
  EXPECT_EQ(ToJSON(h), R"({"ok":true,"subsystems":{},"uptime":0,"version":"1"})");
  // Inserted out of order to show the sorting; the key with quotes also has to be escaped.
  h.Subsystems = {{"tftp", "running"}, {"dhcp", "failed"}, {"a \"quoted\" key", ""}};
  const std::string text = ToJSON(h);
  EXPECT_NE(text.find(R"("subsystems":{"a \"quoted\" key":"","dhcp":"failed","tftp":"running"})"), std::string::npos)
      << text;
  HealthSummary back;
  // Decoding replaces the map instead of merging into it, so the stale entry must be gone.
  back.Subsystems = {{"stale", "x"}};
  ASSERT_TRUE(FromJSON(text, back));
  EXPECT_EQ(back, h);

  // A map key joins the place like a member name: the value under d1 is netboot.answers.d1.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"storage":{"images":1,"isos":"big"}})", "cannot unmarshal string into field storage.isos of type int"},
      {R"({"storage":[1]})", "cannot unmarshal array into field storage of type object"},
      {R"({"netboot":{"answers":{"d1":7}}})", "cannot unmarshal number into field netboot.answers.d1 of type string"},
  };
  for (const auto& c : cases) {
    Overview o;
    auto st = FromJSON(c.body, o);
    ASSERT_FALSE(st) << c.body;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  Overview o;
  // A map gains no entries beyond those given, and null reads as an empty map.
  ASSERT_TRUE(FromJSON(R"({"storage":{"images":5},"netboot":{"answers":null}})", o));
  EXPECT_EQ(o.Storage, (std::map<std::string, std::int64_t>{{"images", 5}}));
  EXPECT_TRUE(o.Netboot.Answers.empty());
}

// A raw member is written as the JSON it holds and read back as the compact text of its value.
TEST(RecordJSON, RawMembersCarryEncodedJSON) {
  Event e{"deployment", "d1", Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0), {R"({"id":"d1","steps":[1,"x"]})"}};
  EXPECT_EQ(ToJSON(e),
            R"({"type":"deployment","id":"d1","time":"2026-12-15T09:00:00Z","data":{"id":"d1","steps":[1,"x"]}})");
  struct Case {
    const char* body;
    const char* want;  // the member's text after decoding
  } cases[] = {
      {R"({"data": {"a" : [1, true, null], "b": "c\u00e9"}})", R"({"a":[1,true,null],"b":"cé"})"},
      {R"({"data":"text"})", R"("text")"},
      {R"({"data":42})", "42"},
      {R"({"data":null})", ""},
      {R"({"type":"x"})", ""},
  };
  for (const auto& c : cases) {
    Event back;
    ASSERT_TRUE(FromJSON(c.body, back)) << c.body;
    EXPECT_EQ(back.Data.Text, c.want) << c.body;
  }
}

TEST(JsonWriter, IndentMatchesTwoSpaceStyle) {
  // The comma inside "x,y" must not break the line, so string contents have to be told from
  // structure; an empty list stays on one line.
  EXPECT_EQ(Indent(R"({"a":1,"b":[],"c":{"d":[1,"x,y"]}})"),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": [\n      1,\n      \"x,y\"\n    ]\n  }\n}");
}
