// The answer file: golden files, well-formedness under xmllint, optional parts and escaping.
#include <gtest/gtest.h>

#include "deploy/unattend.h"
#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::deploy;
using olvenk::testing::ReadText;
using olvenk::testing::TestData;

namespace {

// Checks the answer file that Unattend writes from one input record, both as exact text and as XML
// read back by xmllint. Most tests start from this filled-in domain join and change the few fields
// they are about, so its values are chosen to be awkward: markup characters in the organization
// and the password, a user name with a domain part, and a workgroup that a domain join must
// ignore. Refused inputs are tested through Unattend directly, because render expects success.
UnattendInput domainInput() {
  return {.ComputerName = "ACME-00042",
          .Organization = "Smith & Sons",
          .TimeZone = "W. Europe Standard Time",
          .Locale = "de-DE",
          .Keyboard = "0407:00000407",
          .ProductKey = "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX",
          .AdminUser = "acmeadmin",
          .AdminPassword = "p<w>\"d'&1",
          .JoinType = "domain",
          .Workgroup = "IGNORED",
          .Domain = "corp.acme.example",
          .DomainOU = "OU=Workstations,DC=corp,DC=acme,DC=example",
          .DomainUser = "ACME\\svc-join",
          .DomainPassword = "J0in!pass",
          .Arch = "amd64"};
}

// A refusal is recorded as a failure and gives an empty string, so the calling test goes on and
// its own comparisons fail too.
std::string render(const UnattendInput& in) {
  auto xml = Unattend(in);
  EXPECT_TRUE(xml) << xml.error().Message();
  return xml.value_or("");
}

// Runs xmllint over the text; returns what it prints (an XPath result), without the final
// line feed.
std::string xmllint(const std::string& xml, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xmllint"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The final "-" makes xmllint read the document from standard input, so no temporary file is
  // needed.
  argv.push_back("-");
  auto r = platform::RunProcess(argv, {.stdinData = xml});
  EXPECT_TRUE(r) << r.error().Message();
  // Without a result there is no exit code or output to look at, so the helper leaves after
  // recording the failure.
  if (!r) return "";
  EXPECT_EQ(r->exitCode, 0) << r->err;
  if (r->out.ends_with('\n')) r->out.pop_back();
  return r->out;
}

}  // namespace

TEST(Unattend, MatchesTheGoldenFiles) {
  struct Case {
    const char* golden;
    UnattendInput in;
  };
  const std::vector<Case> cases = {
      {"deploy/unattend-domain.xml", domainInput()},
      // Only a name and a password: defaults, no optional element, no join.
      {"deploy/unattend-minimal.xml", {.ComputerName = "PC-ABC234", .AdminPassword = "Xy7!abcdefgh"}},
  };
  // Compares byte for byte, so a change in indentation or element order fails as well, and the
  // golden file must then be changed with it.
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.in), ReadText(TestData(c.golden))) << c.golden;
  }
}

TEST(Unattend, IsWellFormedWithTheUnattendNamespaceAndWcmPrefix) {
  // The second input has nothing but a name, so the document must also be well formed when the
  // optional parts are left out.
  for (const UnattendInput& in : {domainInput(), UnattendInput{.ComputerName = "PC-1"}}) {
    std::string xml = render(in);
    // With --noout nothing is printed. The check is the exit code tested inside the helper, which
    // is not 0 when the text cannot be parsed.
    xmllint(xml, {"--noout"});
    EXPECT_EQ(xmllint(xml, {"--xpath", "namespace-uri(/*)"}), "urn:schemas-microsoft-com:unattend");
    EXPECT_EQ(xmllint(xml, {"--xpath", "local-name(/*)"}), "unattend");
    // The attribute wcm:action resolves to the configuration-state namespace.
    EXPECT_EQ(xmllint(xml, {"--xpath", "namespace-uri(//@*[local-name()='action'])"}),
              "http://schemas.microsoft.com/WMIConfig/2002/State");
  }
  // Values with markup read back as they were given.
  std::string xml = render(domainInput());
  // XPath's string() takes the first matching node in document order, so this reads the first
  // Value element, which holds the administrator password.
  EXPECT_EQ(xmllint(xml, {"--xpath", "string(//*[local-name()='Value'])"}), "p<w>\"d'&1");
  EXPECT_EQ(xmllint(xml, {"--xpath", "string(//*[local-name()='RegisteredOwner'])"}), "Smith & Sons");
}

TEST(Unattend, UILanguageIsTheImagesLanguage) {
  // A German customer on an English image: settings and keyboard German, the UI English, in
  // both passes; without the image's language the locale stands in.
  UnattendInput in = domainInput();
  in.UILanguage = "en-US";
  std::string xml = render(in);
  // The predicate counts only elements whose text is en-US. A pass that still had the locale there
  // would bring the count down to 1.
  EXPECT_EQ(xmllint(xml, {"--xpath", "count(//*[local-name()='UILanguage'][.='en-US'])"}), "2");
  EXPECT_EQ(xmllint(xml, {"--xpath", "count(//*[local-name()='UserLocale'][.='de-DE'])"}), "2");
  in.UILanguage.clear();
  EXPECT_EQ(xmllint(render(in), {"--xpath", "count(//*[local-name()='UILanguage'][.='de-DE'])"}), "2");
}

// The domain fields stay filled in for all cases, so JoinType and Workgroup alone decide. The type
// is compared with exact case: "Domain" with an empty workgroup joins nothing. A workgroup name
// without a join type is enough for a workgroup join.
TEST(Unattend, JoinComponents) {
  struct Case {
    const char* name;
    std::string joinType, workgroup;
    bool domainJoin, workgroupJoin;
  };
  const std::vector<Case> cases = {
      {"domain", "domain", "WG", true, false},
      {"workgroup", "workgroup", "ACME-WG", false, true},
      {"workgroup without a name", "workgroup", "", false, false},
      {"no join type, workgroup set", "", "ACME-WG", false, true},
      {"join type in other case is not a domain join", "Domain", "", false, false},
  };
  for (const auto& c : cases) {
    UnattendInput in = domainInput();
    in.JoinType = c.joinType;
    in.Workgroup = c.workgroup;
    std::string xml = render(in);
    EXPECT_EQ(xml.find("<JoinDomain>corp.acme.example</JoinDomain>") != std::string::npos, c.domainJoin) << c.name;
    // The input has "ACME\svc-join"; the part before the backslash must not end up in Username.
    EXPECT_EQ(xml.find("<Username>svc-join</Username>") != std::string::npos, c.domainJoin) << c.name;
    EXPECT_EQ(xml.find("<JoinWorkgroup>") != std::string::npos, c.workgroupJoin) << c.name;
    // The whole component must be missing when there is nothing to join, not be present and empty.
    EXPECT_EQ(xml.find("Microsoft-Windows-UnattendedJoin") != std::string::npos, c.domainJoin || c.workgroupJoin)
        << c.name;
    // An optional part that is left out must take its line with it, otherwise an empty line would
    // remain.
    EXPECT_EQ(xml.find("\n\n"), std::string::npos) << c.name;
  }
  // A user without a domain part is kept; an OU is optional.
  UnattendInput in = domainInput();
  in.DomainUser = "svc-join";
  in.DomainOU = "";
  std::string xml = render(in);
  EXPECT_NE(xml.find("<Username>svc-join</Username>"), std::string::npos);
  EXPECT_EQ(xml.find("MachineObjectOU"), std::string::npos);
}

// Replacing a bad character in a password would set a password that nobody typed, so these inputs
// give an error instead of a file. The architecture is accepted only from a fixed list, because it
// is written into attributes.
TEST(Unattend, RefusesWhatWouldChangeTheFile) {
  struct Case {
    const char* name;
    UnattendInput in;
    const char* error;
  };
  // The password literal is built from two pieces because a hex escape takes all hex digits that
  // follow: in one literal, the "cd" would become part of the escape.
  const std::vector<Case> cases = {
      {"architecture with markup",
       {.Arch = "amd64\" evil=\"1"},
       R"(unsupported processor architecture "amd64\" evil=\"1")"},
      {"unknown architecture", {.Arch = "ia64"}, R"(unsupported processor architecture "ia64")"},
      {"control character in the password",
       {.AdminPassword = std::string("ab\x01") + "cd"},
       "The administrator password contains characters that cannot be written into a Windows answer file"},
      {"invalid UTF-8 in the join password",
       {.JoinType = "domain", .DomainPassword = "ab\xFF"},
       "The domain join password contains characters that cannot be written into a Windows answer file"},
  };
  for (const auto& c : cases) {
    auto xml = Unattend(c.in);
    ASSERT_FALSE(xml) << c.name;
    EXPECT_EQ(xml.error().Message(), c.error) << c.name;
  }
  // Only the architecture is given, which also shows that empty names and passwords are no reason
  // to refuse.
  for (const char* arch : {"amd64", "arm64", "x86"}) {
    auto xml = Unattend({.Arch = arch});
    ASSERT_TRUE(xml) << arch;
    EXPECT_NE(xml->find(std::string("processorArchitecture=\"") + arch + "\""), std::string::npos);
  }
}

// Bytes that are not valid UTF-8 are replaced one by one: the cut-off sequence of two bytes gives
// two U+FFFD, the encoded surrogate three. U+FFFE is correctly encoded but not allowed in XML, so
// its three bytes give a single one. Tab, line feed and carriage return become character
// references, since an XML parser may otherwise normalize them.
TEST(Xesc, Escapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"Smith & Sons", "Smith &amp; Sons"},
      {"<a href='x'>\"q\"</a>", "&lt;a href=&#39;x&#39;&gt;&#34;q&#34;&lt;/a&gt;"},
      {"tab\tlf\ncr\r", "tab&#x9;lf&#xA;cr&#xD;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar \xEF\xBF\xBE", "nonchar \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xesc(c.in), c.want) << c.in;
}
