// Every record type written and read back exactly: each field its list names is set to a value of
// its own (nested records, lists and optional records too), so a key written but not read, read
// into another field, or dropped by an omitempty that should not apply shows as a difference.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/detail/fields.h"
#include "model/json.h"

using namespace olvenk;
using namespace olvenk::model;

namespace {

// Gives every field of a record a distinct, non-default value through its field list.
struct Filler {
  int n = 0;

  void value(std::string& s) { s = "v" + std::to_string(++n); }
  void value(std::int64_t& i) { i = ++n; }
  void value(bool& b) { b = true; }
  void value(Time& t) { t = Time::FromCivil(2026, 1 + (++n % 12), 1 + n % 28, n % 24, n % 60, n % 60, n * 1000, 3600); }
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
  OLVENK_ROUND_TRIP(Client)
  OLVENK_ROUND_TRIP(Build)
  OLVENK_ROUND_TRIP(App)
  OLVENK_ROUND_TRIP(AppVersion)
  OLVENK_ROUND_TRIP(Image)
  OLVENK_ROUND_TRIP(Edition)
  OLVENK_ROUND_TRIP(ISO)
  OLVENK_ROUND_TRIP(DriverPack)
  OLVENK_ROUND_TRIP(DriverVersion)
  OLVENK_ROUND_TRIP(CatalogEntry)
  OLVENK_ROUND_TRIP(VendorCatalog)
  OLVENK_ROUND_TRIP(Device)
  OLVENK_ROUND_TRIP(Hardware)
  OLVENK_ROUND_TRIP(Deployment)
  OLVENK_ROUND_TRIP(StepState)
  OLVENK_ROUND_TRIP(AppResult)
  OLVENK_ROUND_TRIP(Prestage)
  OLVENK_ROUND_TRIP(Batch)
  OLVENK_ROUND_TRIP(Job)
  OLVENK_ROUND_TRIP(Incident)
  OLVENK_ROUND_TRIP(AuditEntry)
  OLVENK_ROUND_TRIP(BootFile)
  OLVENK_ROUND_TRIP(Settings)
  OLVENK_ROUND_TRIP(Variable)
  OLVENK_ROUND_TRIP(Script)
  OLVENK_ROUND_TRIP(Disk)
  OLVENK_ROUND_TRIP(Detection)
  OLVENK_ROUND_TRIP(Tweaks)
  OLVENK_ROUND_TRIP(Source)
  OLVENK_ROUND_TRIP(AgentFileRef)
  OLVENK_ROUND_TRIP(ConfirmedDisk)
  OLVENK_ROUND_TRIP(WinPEPlan)
  OLVENK_ROUND_TRIP(FirstbootApp)
  OLVENK_ROUND_TRIP(FirstbootPlan)
  OLVENK_ROUND_TRIP(HelloRequest)
  OLVENK_ROUND_TRIP(HelloReply)
  OLVENK_ROUND_TRIP(AgentChoices)
  OLVENK_ROUND_TRIP(SelectRequest)
  OLVENK_ROUND_TRIP(ProgressReport)
  OLVENK_ROUND_TRIP(CompleteReport)
  OLVENK_ROUND_TRIP(AgentConfig)
  OLVENK_ROUND_TRIP(DeployConfig)
#undef OLVENK_ROUND_TRIP
}
