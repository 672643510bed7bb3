// Every record type written and read back exactly: each field its list names is set to a value of
// its own (nested records, lists and optional records too), so a key written but not read, read
// into another field, or dropped by an omitempty that should not apply shows as a difference.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/detail/fields.h"
#include "model/detail/record_list.h"
#include "model/json.h"
#include "model/system_views.h"

using namespace olvenk;
using namespace olvenk::model;

namespace {

// Gives every field of a record a distinct, non-default value through its field list.
struct Filler {
  int n = 0;

  void value(std::string& s) { s = "v" + std::to_string(++n); }
  void value(std::int64_t& i) { i = ++n; }
  void value(bool& b) { b = true; }
  void value(Time& t) {
    ++n;
    t = Time::FromCivil(2026, 1 + n % 12, 1 + n % 28, n % 24, n % 60, n % 60, n * 1000, 3600);
  }
  void value(RawJSON& r) { r.Text = R"({"n":)" + std::to_string(++n) + "}"; }
  template <class T>
  void value(std::map<std::string, T>& m) {
    for (int i = 0; i < 2; ++i) value(m["k" + std::to_string(++n)]);
  }
  // An enum takes a value other than its zero where it has one, varying from field to field.
  template <Enumerated E>
  void value(E& e) {
    auto texts = TextsOf(e);
    e = texts[1 + static_cast<std::size_t>(++n) % (texts.size() - 1)].value;
  }
  template <class T>
  void value(std::vector<T>& list) {
    list.resize(2);
    for (auto& e : list) value(e);
  }
  template <class T>
  void value(std::optional<T>& o) {
    o.emplace();
    value(*o);
  }
  template <class T>
    requires requires(Filler& f, T& r) { detail::Fields(f, r); }
  void value(T& r) {
    detail::Fields(*this, r);
  }
  template <class T>
  void operator()(const char*, T& out) {
    value(out);
  }
  template <class T>
  void omitempty(const char*, T& out) {
    value(out);
  }
  template <class T>
  void nonnull(const char*, T& out) {
    value(out);
  }
};

template <class T>
void roundTrips(const char* name) {
  T r;
  Filler f;
  f.value(r);
  const std::string text = ToJSON(r);
  T back;
  ASSERT_TRUE(FromJSON(text, back)) << name << ": " << text;
  EXPECT_EQ(back, r) << name << ": " << text;
  EXPECT_EQ(ToJSON(back), text) << name;
}

}  // namespace

TEST(RecordJSON, EveryRecordTypeRoundTripsWithEveryFieldSet) {
#define OLVENK_ROUND_TRIP(T) roundTrips<T>(#T);
  OLVENK_RECORD_TYPES(OLVENK_ROUND_TRIP)
#undef OLVENK_ROUND_TRIP
}

// A view leaves its record's secrets out by key: a renamed secret key must not slip into the view.
TEST(RecordJSON, ViewsLeaveEverySecretOut) {
  Filler f;
  PublicDeployment d;
  f.value(d.Record);
  d.Record.TokenHash = "secret-token-hash";
  d.Record.RestartTokenHash = "secret-restart-hash";
  d.Record.AdminPassword = "secret-admin-password";
  d.Record.BitLockerKey = "secret-bitlocker-key";
  d.Record.DiskIndex = 987654;
  PublicClient c;
  f.value(c.Record);
  c.Record.LocalAdminPassword = "secret-local-admin";
  c.Record.DomainPassword = "secret-domain-password";
  c.Record.ProductKey = "secret-product-key";
  c.Record.Variables = {{.Name = "Key", .Value = "secret-variable", .Secret = true}};
  PublicSettings s;
  f.value(s.Record);
  s.Record.AccessPassword = "secret-access-password";
  s.Record.GitHubToken = "secret-github-token";
  for (const std::string& text : {ToJSON(d), ToJSON(c), ToJSON(s)}) {
    EXPECT_EQ(text.find("secret-"), std::string::npos) << text;
    EXPECT_EQ(text.find("987654"), std::string::npos) << text;
  }
  // What is not secret is all there.
  EXPECT_NE(ToJSON(d).find("\"windowsBuild\":\"" + d.Record.WindowsBuild + "\""), std::string::npos);
  EXPECT_NE(ToJSON(c).find("\"domainUser\":\"" + c.Record.DomainUser + "\""), std::string::npos);
  EXPECT_NE(ToJSON(s).find("\"orgName\":\"" + s.Record.OrgName + "\""), std::string::npos);
}
