#include <gtest/gtest.h>

#include "model/device.h"
#include "model/deployment.h"
#include "model/client.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "model/settings.h"
#include "model/system.h"

using namespace olvenk;
using namespace olvenk::model;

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
  EXPECT_EQ(pj.find("tokenHash"), std::string::npos);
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
  c.ProductKey = "enc:v1:abc";
  EXPECT_NE(ToJSON(c).find(R"("productKey":"enc:v1:abc")"), std::string::npos);
}

TEST(RecordJSON, RoundTripIsExact) {
  Deployment d;
  d.ID = "abc";
  d.Hardware.Disks = {{0, "Samsung", 512, "NVMe", true, false}};
  d.Steps = {{"partition", "Partition disk", "done"}};
  d.MissingDrivers = {"PCI\\VEN_8086"};
  d.Created = Time::FromCivil(2024, 5, 1, 13, 45, 7, 123456789, 7200);
  d.Updated = Time::FromCivil(2024, 5, 1, 13, 45, 7, 0, -18000);
  d.TokenHash = "ff";
  d.Message = "caf\xC3\xA9 \"quoted\" \\ tab\t";
  Deployment back;
  ASSERT_TRUE(FromJSON(ToJSON(d), back));
  EXPECT_EQ(back, d);

  std::vector<const Deployment*> list{&d, &d};
  auto arr = ArrayFromJSON<Deployment>(ArrayToJSON(list));
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ((*arr)[1], d);
}

TEST(RecordJSON, InvalidUTF8IsReplacedSoTheFileStaysReadable) {
  Job j;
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
  EXPECT_FALSE(st.error().is(kSyntaxError));
  auto syntax = FromJSON(R"({"progress":)", j);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().is(kSyntaxError));
  EXPECT_FALSE(ArrayFromJSON<Job>(R"({"id":"x"})"));
}

TEST(RecordJSON, SettingsDecodeOverDefaults) {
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

TEST(JsonWriter, IndentMatchesTwoSpaceStyle) {
  EXPECT_EQ(Indent(R"({"a":1,"b":[],"c":{"d":[1,"x,y"]}})"),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": [\n      1,\n      \"x,y\"\n    ]\n  }\n}");
}
