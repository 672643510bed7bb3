// The protocol records through the model's JSON form; state.json over Boost.JSON.
#include "agentlib/records.h"

#include <boost/json.hpp>

#include "agentlib/messages.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace olvenk::agentlib {
namespace {

namespace json = boost::json;

// Turns the protocol's JSON text into records and back, and does the same for the first-boot
// state. Record text goes through decode to the model's reader, and outgoing records go straight
// to the model's writer. State takes its own path: EncodeState writes it key by key, while
// DecodeState parses a Boost.JSON tree, reads it through member and hands the plan to
// DecodeFirstbootPlan.
template <class T>
Result<T> decode(std::string_view text) {
  T out;
  if (auto st = model::FromJSON(text, out); !st) return Failf(msg::kBadReply, st.error().Message());
  return out;
}

// With an error_code, Boost.JSON reports bad syntax through ec instead of throwing, so callers get
// a Result.
Result<json::value> parse(std::string_view text) {
  json::error_code ec;
  auto v = json::parse(text, ec);
  if (ec) return Failf(msg::kBadReply, ec.message());
  return v;
}

void boolMap(model::JsonWriter& w, const std::map<std::string, bool>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    w.Bool(v);
  }
  w.EndObject();
}

// A member of state.json read into out; a member of another type is an error.
template <class T>
Status member(const json::object& o, std::string_view key, T& out) {
  auto* v = o.if_contains(key);
  // A missing or null member counts as success and leaves out untouched, so FirstbootState's
  // initial values stand.
  if (!v || v->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_bool()) return Failf(msg::kBadReply, "unexpected value for " + std::string(key));
    out = v->get_bool();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // Boost.JSON holds 3.0 as a double and a number just above the int64 range as uint64, so both
    // are refused here, not converted.
    if (!v->is_int64()) return Failf(msg::kBadReply, "unexpected value for " + std::string(key));
    out = v->get_int64();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) return Failf(msg::kBadReply, "unexpected value for " + std::string(key));
    out = std::string(v->get_string());
  } else {
    if (!v->is_object()) return Failf(msg::kBadReply, "unexpected value for " + std::string(key));
    // An entry that is not a bool is read as false, not refused: {"a":true,"b":1} gives a true and
    // b false.
    for (const auto& kv : v->get_object()) out[std::string(kv.key())] = kv.value().is_bool() && kv.value().get_bool();
  }
  return {};
}

}  // namespace

Result<AgentConfig> DecodeAgentConfig(std::string_view text) { return decode<AgentConfig>(text); }
Result<DeployConfig> DecodeDeployConfig(std::string_view text) { return decode<DeployConfig>(text); }
std::string EncodeDeployConfig(const DeployConfig& c) { return model::ToJSON(c); }
Result<WinPEPlan> DecodeWinPEPlan(std::string_view text) { return decode<WinPEPlan>(text); }
Result<HelloReply> DecodeHello(std::string_view text) { return decode<HelloReply>(text); }
Result<FirstbootPlan> DecodeFirstbootPlan(std::string_view text) { return decode<FirstbootPlan>(text); }

Result<std::vector<ChoiceClient>> DecodeChoices(std::string_view text) {
  auto c = decode<model::AgentChoices>(text);
  if (!c) return std::unexpected(c.error());
  return std::move(c->Clients);
}

std::string EncodeHello(std::string_view bootToken, const model::Hardware& hw) {
  return model::ToJSON(model::HelloRequest{std::string(bootToken), hw});
}

std::string EncodeSelect(std::string_view clientID, std::string_view buildID, std::string_view computerName) {
  return model::ToJSON(model::SelectRequest{std::string(clientID), std::string(buildID), std::string(computerName)});
}

std::string EncodeConfirmedDisk(const ConfirmedDisk& d) { return model::ToJSON(d); }
std::string EncodeProgress(const ProgressReport& r) { return model::ToJSON(r); }
std::string EncodeAppResult(const model::AppResult& r) { return model::ToJSON(r); }
std::string EncodeComplete(const CompleteReport& r) { return model::ToJSON(r); }

// Plan itself is not written: the plan is stored from PlanJSON, so a change made just to Plan does
// not reach the file.
std::string EncodeState(const FirstbootState& s) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("plan");
  // Re-serialised compactly so that the indentation below applies to it as well.
  auto v = s.PlanJSON.empty() ? Result<json::value>(Fail("none")) : parse(s.PlanJSON);
  if (v) {
    // Raw puts the plan in as nested JSON, not as a quoted string. It was parsed just above, so it
    // cannot break the document around it.
    w.Raw(json::serialize(*v));
  } else {
    w.Null();
  }
  w.Key("done");
  boolMap(w, s.Done);
  w.Key("scriptsDone");
  boolMap(w, s.ScriptsDone);
  w.Key("tweaksDone");
  w.Bool(s.TweaksDone);
  w.Key("rebootAtEnd");
  w.Bool(s.RebootAtEnd);
  w.Key("reboots");
  w.Int(s.Reboots);
  w.Key("bitlocker");
  w.String(s.BitLocker);
  w.Key("driverMsi");
  w.Bool(s.DriverMSI);
  w.EndObject();
  return model::Indent(out, "  ") + "\n";
}

Result<FirstbootState> DecodeState(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return Failf(msg::kBadReply, "not an object");
  const auto& o = v->get_object();
  FirstbootState s;
  if (auto* plan = o.if_contains("plan"); plan && !plan->is_null()) {
    // Plan is decoded from the very text kept in PlanJSON, so the two agree. A null plan leaves
    // both at their defaults.
    s.PlanJSON = json::serialize(*plan);
    auto p = DecodeFirstbootPlan(s.PlanJSON);
    if (!p) return std::unexpected(p.error());
    s.Plan = std::move(*p);
  }
  // The list is built before the loop runs, so later members are read even when an early one
  // fails; the first error in this order is returned.
  for (auto st :
       {member(o, "done", s.Done), member(o, "scriptsDone", s.ScriptsDone), member(o, "tweaksDone", s.TweaksDone),
        member(o, "rebootAtEnd", s.RebootAtEnd), member(o, "reboots", s.Reboots), member(o, "bitlocker", s.BitLocker),
        member(o, "driverMsi", s.DriverMSI)}) {
    if (!st) return std::unexpected(st.error());
  }
  return s;
}

}  // namespace olvenk::agentlib
