#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/bootstrap.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;

TEST(Bootstrap, MissingFileIsCreatedWithDefaults) {
  TempDir dir;
  auto b = config::Load(dir / "etc/olvenk/config.json");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, config::DefaultBootstrap());
  EXPECT_EQ(ReadText(dir / "etc/olvenk/config.json"),
            "{\n  \"dataDir\": \"/var/lib/olvenk/data\",\n  \"contentDir\": \"/var/lib/olvenk/content\",\n"
            "  \"httpPort\": 80,\n  \"httpsPort\": 443,\n  \"listenAddr\": \"\"\n}\n");
}

TEST(Bootstrap, DecodesOverDefaults) {
  struct Case {
    const char* json;
    std::int64_t http, https;
  } cases[] = {
      {R"({"httpPort":0})", 80, 443},
      {R"({})", 80, 443},
      {R"({"httpsPort":0,"httpPort":8080})", 8080, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(dir / "c.json", c.json);
    auto b = config::Load(dir / "c.json");
    ASSERT_TRUE(b) << c.json;
    EXPECT_EQ(b->HTTPPort, c.http) << c.json;
    EXPECT_EQ(b->HTTPSPort, c.https) << c.json;
    EXPECT_EQ(b->DataDir, "/var/lib/olvenk/data");
  }
}

TEST(Bootstrap, InvalidJSONIsReportedAndTheFileKept) {
  TempDir dir;
  WriteText(dir / "c.json", "{\"httpPort\": 8080,");
  config::Bootstrap partial;
  auto b = config::Load(dir / "c.json", &partial);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Message().starts_with("config " + (dir / "c.json") + " is not valid JSON: "));
  EXPECT_EQ(ReadText(dir / "c.json"), "{\"httpPort\": 8080,");
  EXPECT_EQ(partial.DataDir, "/var/lib/olvenk/data");
}

TEST(Bootstrap, DirsAndEnsureDirs) {
  TempDir dir;
  config::Bootstrap b{dir / "data", dir / "content", 80, 443, ""};
  auto dirs = b.Dirs();
  ASSERT_EQ(dirs.size(), 12u);
  EXPECT_EQ(dirs[3], dir / "data/logs/deployments");
  EXPECT_EQ(dirs[11], dir / "content/uploads");
  ASSERT_TRUE(b.EnsureDirs());
  for (const auto& d : dirs) EXPECT_TRUE(std::filesystem::is_directory(d)) << d;

  // A file where a folder belongs stops the creation with the folder's name.
  TempDir other;
  WriteText(other / "data", "not a folder");
  config::Bootstrap bad{other / "data", other / "content", 80, 443, ""};
  auto st = bad.EnsureDirs();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("create " + (other / "data") + ": "));
}

TEST(Bootstrap, ConfigPathFromEnvironment) {
  ::setenv("OLVENK_CONFIG", "/tmp/x/config.json", 1);
  EXPECT_EQ(config::DefaultConfigPath(), "/tmp/x/config.json");
  ::setenv("OLVENK_CONFIG", "", 1);
  EXPECT_EQ(config::DefaultConfigPath(), "/etc/olvenk/config.json");
  ::unsetenv("OLVENK_CONFIG");
  EXPECT_EQ(config::PortSuffix(80), "");
  EXPECT_EQ(config::PortSuffix(8080), ":8080");
}

TEST(Bootstrap, OutboundValuesAreCheckedAndKeptOnSave) {
  struct Case {
    const char* outbound;
    const char* error;  // "" when the file loads
  } cases[] = {
      {R"({"packageFeedApi":"https://mirror.lab/winget/","wimboot":"http://10.0.0.5:8080","caFile":"/etc/olvenk/ca.pem",
           "proxy":"http://user:pass@proxy.lab:3128"})",
       ""},
      {R"({"dellCatalog":"https://[fd00::5]:8443/dell"})", ""},
      {R"({"proxy":null,"hpCatalog":null})", ""},
      {R"({"dellCatalog":"ftp://mirror.lab"})",
       R"(outbound "dellCatalog": "ftp://mirror.lab": not an http:// or https:// address)"},
      {R"({"hpCatalog":"https://mirror.lab:0"})", "the port is not a number from 1 to 65535"},
      {R"({"hpCatalog":"https://mirror.lab:http"})", "the port is not a number from 1 to 65535"},
      {R"({"lenovoCatalog":"https://"})", "the address names no host"},
      {R"({"packageFeedRaw":"https://mirror.lab/raw?token=1"})", "takes no query or fragment"},
      {R"({"wimboot":"https://admin:pw@mirror.lab"})", "takes no user name or password"},
      {R"({"wimboot":"https://mirror.lab/a b"})", "a space or a control character"},
      {R"({"proxy":"http://user:secret@proxy.lab:3128/path"})", R"(outbound "proxy": a proxy address takes no path)"},
      {R"({"caFile":"certs/ca.pem"})", "give the file's absolute path"},
      {R"({"packageFeedAPI":"https://mirror.lab"})", R"(outbound "packageFeedAPI": unknown key)"},
      {R"({"proxy":3128})", R"(outbound "proxy": not a string)"},
      {R"(["https://mirror.lab"])", "outbound: not an object"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "c.json";
    WriteText(path, std::string(R"({"httpPort":8080,"outbound":)") + c.outbound + "}");
    auto b = config::Load(path);
    if (*c.error == 0) {
      ASSERT_TRUE(b) << c.outbound << ": " << b.error().Message();
      // A save (as install does) keeps the object.
      ASSERT_TRUE(config::Save(path, *b));
      auto again = config::Load(path);
      ASSERT_TRUE(again) << c.outbound;
      EXPECT_EQ(again->Out, b->Out) << c.outbound;
      continue;
    }
    ASSERT_FALSE(b) << c.outbound;
    const std::string& m = b.error().Message();
    EXPECT_TRUE(m.starts_with("config " + path + ": ")) << m;
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
    EXPECT_EQ(m.find("secret"), std::string::npos) << "a proxy password was repeated: " << m;
  }
  // Without outbound settings the file is written as before.
  TempDir dir;
  auto b = config::Load(dir / "c.json");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Out.Empty());
  EXPECT_EQ(ReadText(dir / "c.json").find("outbound"), std::string::npos);
}
