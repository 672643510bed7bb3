// The statuses, modes and event kinds: each value has one text that reads back as that value, and
// a record refuses a text no value has, naming the field and the text.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "model/image.h"
#include "model/json.h"
#include "model/states.h"
#include "model/system.h"
#include "model/views.h"

using namespace olvenk;
using namespace olvenk::model;

namespace {

template <class E>
void textsAreOneToOne(const char* name) {
  std::set<std::string_view> seen;
  std::size_t i = 0;
  for (const auto& t : TextsOf(E{})) {
    EXPECT_EQ(static_cast<std::size_t>(t.value), i++) << name << ": the table is in declaration order";
    EXPECT_FALSE(t.text.empty()) << name;
    EXPECT_TRUE(seen.insert(t.text).second) << name << ": " << t.text << " names two values";
    EXPECT_EQ(Text(t.value), t.text) << name;
    EXPECT_EQ(FromText<E>(t.text), t.value) << name << ": " << t.text;
    // Texts are exact: another case or a padded text is not the value.
    std::string upper(t.text);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(FromText<E>(upper)) << name << ": " << upper;
    EXPECT_FALSE(FromText<E>(" " + std::string(t.text))) << name;
  }
  EXPECT_FALSE(FromText<E>("")) << name;
}

}  // namespace

TEST(States, EveryValueHasOneTextThatReadsBack) {
#define OLVENK_ONE_TO_ONE(E) textsAreOneToOne<E>(#E);
  OLVENK_ENUM_TYPES(OLVENK_ONE_TO_ONE)
#undef OLVENK_ONE_TO_ONE
}

// A status is written as its text, and a text no value has (a file from a newer version, a typo)
// is refused with the field and the text, nested ones by their place, never read as some value.
TEST(States, UnknownTextIsRefusedNamingTheFieldAndTheText) {
  Job j;
  j.Status = JobStatus::kRunning;
  EXPECT_NE(ToJSON(j).find(R"("status":"running")"), std::string::npos) << ToJSON(j);

  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"status":"paused"})",
       R"(field status: unknown value "paused" (known: waiting, ready, running, firstboot, done, failed, cancelled))"},
      {R"({"status":"Ready"})",
       R"(field status: unknown value "Ready" (known: waiting, ready, running, firstboot, done, failed, cancelled))"},
      {R"({"status":3})", "cannot unmarshal number into field status of type string"},
  };
  for (const auto& c : cases) {
    Deployment d;
    auto st = FromJSON(c.body, d);
    ASSERT_FALSE(st) << c.body;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  BatchView v;
  auto st = FromJSON(R"({"machines":[{"status":"done"},{"status":"archived"}]})", v);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().Message(),
      R"(field machines[1].status: unknown value "archived" (known: waiting, ready, running, firstboot, done, failed, cancelled))");

  // In a stored file the value is reported with its record and reset, like any value that does
  // not decode; the record's other values are kept.
  std::vector<Image> images;
  std::vector<std::string> problems;
  ASSERT_TRUE(ArrayFromJSONEach<Image>(
      R"([{"id":"a","name":"Win 11","status":"verifying"}])", [&](Image&& im) { images.push_back(std::move(im)); },
      [&](std::size_t, const std::string& id, const FieldProblem& p) { problems.push_back(id + " " + p.message); }));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Name, "Win 11");
  EXPECT_EQ(problems,
            std::vector<std::string>{R"(a field status: unknown value "verifying" (known: importing, ready, error))"});
}
