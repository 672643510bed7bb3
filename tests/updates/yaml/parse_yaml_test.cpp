// The manifest reader against a full YAML parser (python3-yaml) on the real manifests and on
// small documents, and the rules where it deliberately reads differently.
#include <algorithm>
#include <filesystem>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "updates/yaml/detail/text.h"
#include "updates/yaml/limits.h"
#include "updates/yaml/parse_yaml.h"

using namespace olvenk;
using namespace olvenk::yaml;
using olvenk::testing::Fixture;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WriteText;

namespace {

// Turns a parsed tree into JSON by recursion so that it can be compared with Python's output.
// Scalars become JSON strings whatever they look like, so 1.10 stays "1.10", and an empty node
// becomes null. Boost.JSON compares objects without regard to key order, so a difference in order
// alone goes unnoticed.
boost::json::value toJSON(const Value& v) {
  switch (v.Which()) {
    case Value::Kind::kNone: return nullptr;
    case Value::Kind::kString: return boost::json::string(v.Text());
    case Value::Kind::kList: {
      boost::json::array a;
      for (const auto& item : v.Items()) a.push_back(toJSON(item));
      return a;
    }
    case Value::Kind::kMap: {
      boost::json::object o;
      // Assigning by key means that a key listed twice in Entries would end up with its last value
      // here.
      for (const auto& e : v.Entries()) o[e.key] = toJSON(e.value);
      return o;
    }
  }
  return nullptr;
}

// The trees python3-yaml reads from the files, by path.
boost::json::object pythonTrees(const std::vector<std::string>& paths) {
  // One Python process reads all the paths. Its output is a single JSON object whose keys are the
  // paths exactly as passed, so callers must look them up with the same strings.
  std::vector<std::string> argv{"python3", TestData("updates/yaml_tree.py")};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto r = platform::RunProcess(argv);
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  // ASSERT macros cannot be used in a function that returns a value, so a failed start is recorded
  // above and an empty object returned. The callers' at() then throws on the first path.
  if (!r) return {};
  EXPECT_EQ(r->exitCode, 0) << r->err;
  return boost::json::parse(r->out).as_object();
}

// Writes each document to a file for Python and parses the same text from memory with ParseYAML.
// The first string of a pair only labels failures, while the index names the file and ties both
// results together.
void expectSameAsPython(const std::vector<std::pair<std::string, std::string>>& docs) {
  TempDir dir;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    paths.push_back(dir / (std::to_string(i) + ".yaml"));
    WriteText(paths.back(), docs[i].second);
  }
  // All files must be written before this call, which reads them in one go.
  auto want = pythonTrees(paths);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto got = toJSON(ParseYAML(docs[i].second));
    EXPECT_EQ(got, want.at(paths[i])) << docs[i].first << "\nours:   " << boost::json::serialize(got)
                                      << "\npython: " << boost::json::serialize(want.at(paths[i]));
  }
}

// Binary mode keeps CR LF line ends as they are in the file. A file that cannot be opened gives an
// empty string, which parses to null and so fails the is_object check in the fixture test.
std::string readFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  // Appends only the bytes actually read: a file of 5000 bytes arrives as 4096 and then 904. A
  // read error ends the loop just as the end of the file does.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ParseYAML, EveryFixtureReadsAsAFullParserReadsIt) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Fixture("winget"))) {
    if (e.is_regular_file() && e.path().extension() == ".yaml") paths.push_back(e.path().string());
  }
  // Directory iteration has no fixed order, so sorting keeps the order of failures the same from
  // run to run.
  std::sort(paths.begin(), paths.end());
  // Without a minimum, a moved or empty fixture folder would leave nothing to compare and the test
  // would pass.
  ASSERT_GE(paths.size(), 30u);
  auto want = pythonTrees(paths);
  for (const auto& p : paths) {
    auto text = readFile(p);
    auto got = toJSON(ParseYAML(text));
    EXPECT_EQ(got, want.at(p)) << p << "\nours:   " << boost::json::serialize(got)
                               << "\npython: " << boost::json::serialize(want.at(p));
    // Both readers could agree on null or a list, so the top level is also required to be a
    // mapping.
    ASSERT_TRUE(got.is_object()) << p;
  }
}

TEST(ParseYAML, SmallDocumentsReadAsAFullParserReadsThem) {
  std::string manyKeys;
  // The 40 lines use only 25 keys, K0 to K24. K0 is set to v0 and later to v25, and K14 to v14 and
  // later to v39, while K15 to K24 occur once.
  for (int i = 0; i < 40; ++i) manyKeys += "K" + std::to_string(i % 25) + ": v" + std::to_string(i) + "\n";
  expectSameAsPython({
      {"list at the key's indentation, item keys lined up",
       "Installers:\n- Architecture: x64\n  InstallerUrl: https://example.com/a.msi\n- Architecture: x86\nNext: 1\n"},
      {"nested switches and an empty value", "InstallerSwitches:\n  Silent: /S\n  Log: \nEmpty:\nNext: v\n"},
      {"deeper list of scalars", "Tags:\n  - a\n  - b c\nMore: x\n"},
      {"one-line flow lists", "Tags: [a, 'b c', \"d\"]\nNone: []\nSpaced: [ x ,y ]\n"},
      {"literal block, common indentation removed, blank line kept",
       "Notes: |-\n  line one\n    indented\n\n  line three\nNext: x\n"},
      {"literal block with clip and keep", "A: |\n  one\n  two\n\nB: |+\n  three\n\nC: z\n"},
      {"folded block", "Notes: >\n  folded\n  text\nNext: x\n"},
      {"block in a list item", "L:\n- Name: a\n  Notes: |-\n    x\n    y\n  After: b\n"},
      {"comments", "A: value # comment\nB: a#b\nC: 'x # y'\nD: \"p # q\" # r\n# whole line\nE: e\n"},
      {"scalars stay strings", "V: 1.10\nT: true\nN: null\nE: ~\nI: 0x1F\nD: 2024-01-02\n"},
      {"quoted keys and values", "'a:b': c\n\"d\": e\nQ: 'it''s'\nR: \"tab\\there \\u00e9 \\\"q\\\" \\\\\"\n"},
      {"document markers and comments first", "---\n# comment\n# another\nA: b\nC:\n  D: e\n...\n"},
      {"CR LF line ends", "A: b\r\nL:\r\n- x\r\n- y: z\r\n  w: v\r\nN: |-\r\n  one\r\n  two\r\n"},
      {"link values split after the key", "InstallerUrl: https://example.com:8443/x?y=1#frag\n"},
      {"plain value over several lines", "Description: first line\n  second line\n\n  third\nNext: x\n"},
      {"lone dash followed by a deeper mapping", "L:\n-\n  a: b\n  c: d\n- e\n"},
      {"repeated keys keep the last value", manyKeys},
      {"unicode", "Name: Caf\xC3\xA9 \xE2\x80\x9C\xE2\x80\x9D \xF0\x9F\xA4\x96\nCopyright: \xC2\xA9 2024\n"},
  });
}

// Where the reader deliberately differs from full YAML (lenient, never fails).
TEST(ParseYAML, LenientRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  // These expectations are written by hand as JSON and compared as trees, without Python. A line
  // that does not fit is skipped, joined to the value before it or kept as text, and reading goes
  // on after it.
  const Case cases[] = {
      {"empty document", "", "null"},
      {"comments and markers only", "# a\n---\n\n   \n...\n", "null"},
      {"bare scalar at the top", "just text\n", "{}"},
      {"line without a key is skipped", "A: b\nnot a key\nC: d\n", R"({"A":"b","C":"d"})"},
      {"lone dash with nothing below is nothing", "L:\n-\n- x\n", R"({"L":[null,"x"]})"},
      {"bad escape keeps the text between the quotes", R"(K: "a\qb")", R"({"K":"a\\qb"})"},
      {"stray inner quote keeps the text", R"(K: "a"b")", R"({"K":"a\"b"})"},
      {"chomping makes no difference", "A: |+\n  x\n\n\nB: >-\n  y\n  z\n", R"({"A":"x","B":"y z"})"},
      {"folded block joins every line with a space", "A: >\n  a\n\n  b\n", R"({"A":"a  b"})"},
      {"quoted item with a colon is a string", "L:\n- 'a: b'\n", R"({"L":["a: b"]})"},
      {"key at an odd indentation is skipped and the rest is read", "A:\n  B:\n    c: d\n   x: y\nE: f\n",
       R"({"A":{"B":{"c":"d"}},"E":"f"})"},
      {"deeper line after a plain value continues it", "L:\n- a: 1\n    - more\n- b\n",
       R"({"L":[{"a":"1 - more"},"b"]})"},
      {"stray line in a list is skipped and the list goes on", "L:\n- x\n- y:\n    z: 1\n   junk\n- w\nM: m\n",
       R"({"L":["x",{"y":{"z":"1"}},"w"],"M":"m"})"},
      {"tab is content, not indentation", "A: b\n\tC: d\nE: f\n", R"({"A":"b","C":"d","E":"f"})"},
      {"unterminated quote", "A: 'abc\nB: \"\n", R"({"A":"'abc","B":"\""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toJSON(ParseYAML(c.text)), boost::json::parse(c.json))
        << c.name << ": " << boost::json::serialize(toJSON(ParseYAML(c.text)));
  }
}

TEST(ParseYAML, DeepNestingIsCutAndTheRestIsRead) {
  std::string text;
  // Each key sits one space deeper than the one before, so the 1000 lines ask for 1000 nested
  // mappings, more than the reader may build.
  for (int i = 0; i < 1000; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  // This line is back at column 0, so it closes every open level. Finding its key proves that the
  // cut did not swallow the rest of the document. The dashes repeat the trial with nested lists.
  text += "after: yes\ndashes:\n";
  for (int i = 0; i < 1000; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "-\n";
  text += "last: too\n";
  auto v = ParseYAML(text);
  ASSERT_TRUE(v.IsMap());
  EXPECT_EQ(v.StringAt("after"), "yes");
  EXPECT_EQ(v.StringAt("last"), "too");
  std::size_t depth = 0;
  // Follows the first entry of each mapping, which is the k chain because it opens the document,
  // and counts the mappings passed on the way down.
  for (const Value* p = &v; p->IsMap() && !p->Entries().empty(); p = &p->Entries().front().value) ++depth;
  EXPECT_LE(depth, kMaxDepth);
  // The lower bound catches a reader that cuts too early. It also requires the 1000 levels above
  // to stay at or beyond the limit if kMaxDepth is raised.
  EXPECT_GE(depth, kMaxDepth - 1);
}

// The input is the whole scalar with its quotes. If an escape is bad, the text between the quotes
// comes back undecoded; if the closing quote is missing, the input comes back whole. Hexadecimal
// \x41 and octal \101 both give 65, the letter A.
TEST(Unquote, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b")", "a\"b"},
      {R"("\x41\101\u00e9")", "AA\xC3\xA9"},
      {R"("\U0001F916")", "\xF0\x9F\xA4\x96"},
      {R"("\ud800")", R"(\ud800)"},  // a lone surrogate is not a character
      {R"("\x4")", R"(\x4)"},        // short escape
      {R"("\'")", R"(\')"},          // only \" escapes a quote in double quotes
      {"'it''s'", "it's"},
      {"'a\\nb'", "a\\nb"},  // no escapes in single quotes
      {"\"", "\""},
      {"''", ""},
      {"\"open", "\"open"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::unquote(in), want) << in;
}
