// JSON of the agents' records over Boost.JSON; the shared records (hardware, scripts, tweaks,
// detection rules, application results) go through the model's encoders.
#include "agentlib/records.h"

#include <boost/json.hpp>

#include "agentlib/messages.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace olvenk::agentlib {
namespace {

namespace json = boost::json;

// Reads members of one object; the first member of the wrong type is remembered as the error.
class Obj {
 public:
  Obj(const json::value& v, std::string& err) : err_(err) {
    if (v.is_object()) {
      o_ = &v.get_object();
    } else if (!v.is_null()) {
      fail("not an object");
    }
  }
  const json::value* get(std::string_view key) const {
    if (!o_) return nullptr;
    auto* v = o_->if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }
  void str(std::string_view key, std::string& out) {
    if (auto* v = get(key)) {
      if (v->is_string()) {
        out = std::string(v->get_string());
      } else {
        fail(key);
      }
    }
  }
  void num(std::string_view key, std::int64_t& out) {
    if (auto* v = get(key)) {
      if (v->is_int64()) {
        out = v->get_int64();
      } else if (v->is_uint64()) {
        out = static_cast<std::int64_t>(v->get_uint64());
      } else if (v->is_double()) {
        out = static_cast<std::int64_t>(v->get_double());
      } else {
        fail(key);
      }
    }
  }
  void flag(std::string_view key, bool& out) {
    if (auto* v = get(key)) {
      if (v->is_bool()) {
        out = v->get_bool();
      } else {
        fail(key);
      }
    }
  }
  void ref(std::string_view key, std::optional<FileRef>& out) {
    if (auto* v = get(key)) {
      FileRef r;
      readRef(*v, r);
      out = r;
    }
  }
  void readRef(const json::value& v, FileRef& r) {
    Obj o(v, err_);
    o.str("url", r.URL);
    o.str("fileName", r.FileName);
    o.str("sha256", r.SHA256);
    o.num("size", r.Size);
    o.str("extract", r.Extract);
  }
  template <class T>
  void record(std::string_view key, T& out) {
    if (auto* v = get(key)) {
      if (auto st = model::FromValue(*v, out); !st) fail(key);
    }
  }
  // Each element of an array member (null or missing: none).
  void each(std::string_view key, const std::function<void(const json::value&)>& fn) {
    if (auto* v = get(key)) {
      if (!v->is_array()) return fail(key);
      for (const auto& e : v->get_array()) fn(e);
    }
  }
  void boolMap(std::string_view key, std::map<std::string, bool>& out) {
    if (auto* v = get(key)) {
      if (!v->is_object()) return fail(key);
      for (const auto& kv : v->get_object()) out[std::string(kv.key())] = kv.value().is_bool() && kv.value().get_bool();
    }
  }
  void fail(std::string_view what) {
    if (err_.empty()) err_ = "unexpected value for " + std::string(what);
  }

 private:
  const json::object* o_ = nullptr;
  std::string& err_;
};

Result<json::value> parse(std::string_view text) {
  json::error_code ec;
  auto v = json::parse(text, ec);
  if (ec) return Failf(msg::kBadReply, ec.message());
  return v;
}

Status decodeWith(std::string_view text, const std::function<void(Obj&)>& fill) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  std::string err;
  Obj o(*v, err);
  fill(o);
  if (!err.empty()) return Failf(msg::kBadReply, err);
  return {};
}

void writeStrings(model::JsonWriter& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

void fillPlan(Obj& o, FirstbootPlan& p, std::string& err) {
  o.str("deploymentId", p.DeploymentID);
  o.str("computerName", p.ComputerName);
  o.each("apps", [&](const json::value& v) {
    FirstbootApp a;
    Obj e(v, err);
    e.str("id", a.ID);
    e.str("name", a.Name);
    e.str("version", a.Version);
    if (auto* f = e.get("file")) e.readRef(*f, a.File);
    e.str("type", a.Type);
    e.str("args", a.Args);
    e.each("successCodes", [&](const json::value& c) {
      if (c.is_int64()) a.SuccessCodes.push_back(c.get_int64());
      else if (c.is_uint64()) a.SuccessCodes.push_back(static_cast<std::int64_t>(c.get_uint64()));
      else e.fail("successCodes");
    });
    e.str("reboot", a.Reboot);
    e.record("detection", a.Detection);
    e.num("timeoutMinutes", a.TimeoutMinutes);
    e.str("officeXml", a.OfficeXML);
    p.Apps.push_back(std::move(a));
  });
  o.each("scripts", [&](const json::value& v) {
    model::Script s;
    if (auto st = model::FromValue(v, s); !st) o.fail("scripts");
    p.Scripts.push_back(std::move(s));
  });
  o.record("tweaks", p.Tweaks);
  o.str("finish", p.Finish);
  o.ref("driverMsi", p.DriverMSI);
}

}  // namespace

Result<AgentConfig> DecodeAgentConfig(std::string_view text) {
  AgentConfig c;
  auto st = decodeWith(text, [&](Obj& o) {
    o.str("server", c.Server);
    o.str("bootToken", c.BootToken);
    o.str("mac", c.MAC);
  });
  if (!st) return std::unexpected(st.error());
  return c;
}

Result<DeployConfig> DecodeDeployConfig(std::string_view text) {
  DeployConfig c;
  auto st = decodeWith(text, [&](Obj& o) {
    o.str("server", c.Server);
    o.str("token", c.Token);
  });
  if (!st) return std::unexpected(st.error());
  return c;
}

std::string EncodeDeployConfig(const DeployConfig& c) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("server");
  w.String(c.Server);
  w.Key("token");
  w.String(c.Token);
  w.EndObject();
  return out;
}

Result<WinPEPlan> DecodeWinPEPlan(std::string_view text) {
  WinPEPlan p;
  auto st = decodeWith(text, [&](Obj& o) {
    o.str("status", p.Status);
    o.str("message", p.Message);
    o.str("deploymentId", p.DeploymentID);
    o.str("computerName", p.ComputerName);
    o.str("clientName", p.ClientName);
    o.str("buildName", p.BuildName);
    o.ref("image", p.Image);
    o.num("editionIndex", p.EditionIndex);
    o.num("diskIndex", p.DiskIndex);
    o.flag("confirmDisk", p.ConfirmDisk);
    o.str("unattend", p.Unattend);
    o.ref("drivers", p.Drivers);
    o.ref("firstboot", p.Firstboot);
    o.str("arch", p.Arch);
  });
  if (!st) return std::unexpected(st.error());
  return p;
}

Result<HelloReply> DecodeHello(std::string_view text) {
  HelloReply h;
  auto st = decodeWith(text, [&](Obj& o) {
    o.str("deploymentId", h.DeploymentID);
    o.str("token", h.Token);
    o.str("status", h.Status);
  });
  if (!st) return std::unexpected(st.error());
  return h;
}

Result<std::vector<ChoiceClient>> DecodeChoices(std::string_view text) {
  std::vector<ChoiceClient> out;
  std::string err;
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  Obj o(*v, err);
  o.each("clients", [&](const json::value& cv) {
    ChoiceClient c;
    Obj co(cv, err);
    co.str("id", c.ID);
    co.str("name", c.Name);
    co.str("code", c.Code);
    co.each("builds", [&](const json::value& bv) {
      ChoiceBuild b;
      Obj bo(bv, err);
      bo.str("id", b.ID);
      bo.str("name", b.Name);
      c.Builds.push_back(std::move(b));
    });
    out.push_back(std::move(c));
  });
  if (!err.empty()) return Failf(msg::kBadReply, err);
  return out;
}

Result<FirstbootPlan> DecodeFirstbootPlan(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  std::string err;
  Obj o(*v, err);
  FirstbootPlan p;
  fillPlan(o, p, err);
  if (!err.empty()) return Failf(msg::kBadReply, err);
  return p;
}

std::string EncodeHello(std::string_view bootToken, const model::Hardware& hw) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("bootToken");
  w.String(bootToken);
  w.Key("hardware");
  w.Raw(model::ToJSON(hw));
  w.EndObject();
  return out;
}

std::string EncodeSelect(std::string_view clientID, std::string_view buildID, std::string_view computerName) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("clientId");
  w.String(clientID);
  w.Key("buildId");
  w.String(buildID);
  w.Key("computerName");
  w.String(computerName);
  w.EndObject();
  return out;
}

std::string EncodeProgress(const ProgressReport& r) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("step");
  w.String(r.Step);
  w.Key("state");
  w.String(r.State);
  w.Key("progress");
  w.Int(r.Progress);
  w.Key("message");
  w.String(r.Message);
  if (r.sendEmpty || !r.Status.empty()) {
    w.Key("status");
    w.String(r.Status);
  }
  if (r.sendEmpty || !r.Log.empty()) {
    w.Key("log");
    writeStrings(w, r.Log);
  }
  w.EndObject();
  return out;
}

std::string EncodeAppResult(const model::AppResult& r) { return model::ToJSON(r); }

std::string EncodeComplete(const CompleteReport& r) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("success");
  w.Bool(r.Success);
  w.Key("message");
  w.String(r.Message);
  w.Key("windowsBuild");
  w.String(r.WindowsBuild);
  w.Key("missingDrivers");
  writeStrings(w, r.MissingDrivers);
  w.Key("bitlockerKey");
  w.String(r.BitLockerKey);
  w.EndObject();
  return out;
}

std::string EncodeState(const FirstbootState& s) {
  std::string out;
  model::JsonWriter w(out);
  auto boolMap = [&](const std::map<std::string, bool>& m) {
    w.BeginObject();
    for (const auto& [k, v] : m) {
      w.Key(k);
      w.Bool(v);
    }
    w.EndObject();
  };
  w.BeginObject();
  w.Key("plan");
  if (s.PlanJSON.empty()) {
    w.Null();
  } else {
    // Re-serialised compactly so that the indentation below applies to it as well.
    auto v = parse(s.PlanJSON);
    if (v) {
      w.Raw(json::serialize(*v));
    } else {
      w.Null();
    }
  }
  w.Key("done");
  boolMap(s.Done);
  w.Key("scriptsDone");
  boolMap(s.ScriptsDone);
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
  std::string err;
  Obj o(*v, err);
  FirstbootState s;
  if (auto* plan = o.get("plan")) {
    s.PlanJSON = json::serialize(*plan);
    Obj po(*plan, err);
    fillPlan(po, s.Plan, err);
  }
  o.boolMap("done", s.Done);
  o.boolMap("scriptsDone", s.ScriptsDone);
  o.flag("tweaksDone", s.TweaksDone);
  o.flag("rebootAtEnd", s.RebootAtEnd);
  o.num("reboots", s.Reboots);
  o.str("bitlocker", s.BitLocker);
  o.flag("driverMsi", s.DriverMSI);
  if (!err.empty()) return Failf(msg::kBadReply, err);
  return s;
}

}  // namespace olvenk::agentlib
