// The routes the client and assignment forms check their input with: the Windows time zones
// (with this server's own zone to preselect) and what a naming pattern or a typed computer name
// gives on Windows.
#include <boost/json.hpp>

#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "deploy/computer_name.h"
#include "deploy/name_rules.h"
#include "deploy/time_zones.h"
#include "model/json_writer.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace olvenk::api {
namespace {

const deploy::RandomFill kRandom = [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); };

void writeWarnings(model::JsonWriter& w, const std::vector<std::string>& warnings) {
  w.Key("warnings");
  w.BeginArray();
  for (const auto& s : warnings) w.String(s);
  w.EndArray();
}

std::string timeZones() {
  auto local = platform::LocalTimeZone();
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("zones");
  w.BeginArray();
  for (const auto& z : deploy::WindowsTimeZones()) {
    w.BeginObject();
    w.Key("id");
    w.String(z.ID);
    w.Key("name");
    w.String(z.Display);
    w.EndObject();
  }
  w.EndArray();
  w.Key("server");
  w.String(deploy::WindowsZoneFor(local.name, local.standardOffset).ID);
  w.EndObject();
  return out;
}

// {"pattern", "code", "name", "sequence"} → the name the pattern gives the sample machine, the
// longest name it can give (null: no limit) and its warnings. Without a code, the code is made
// from the client's name as a save makes it.
void previewPattern(http::Request& r, http::ResponseWriter& w) {
  std::string pattern, code, clientName;
  std::int64_t sequence = 1;
  if (!readFields(r, w, [&](JSONFields& f) { f("pattern", pattern)("code", code)("name", clientName)("sequence", sequence); })) {
    return;
  }
  code = ToUpper(TrimSpace(code));
  sequence = std::max<std::int64_t>(sequence, 1);
  if (code.empty()) {
    auto made = deploy::ClientCodeFromName(std::string(TrimSpace(clientName)), kRandom);
    if (!made) return http::WriteErr(w, 500, made.error().message());
    code = *made;
  }
  auto name = deploy::ComputerName(pattern, deploy::SampleMachine(code, sequence), kRandom);
  if (!name) return http::WriteErr(w, 500, name.error().message());
  auto report = deploy::CheckNamingPattern(pattern, code, sequence);
  std::string out;
  model::JsonWriter j(out);
  j.BeginObject();
  j.Key("name");
  j.String(*name);
  j.Key("machine");
  j.String(deploy::SampleMachineText());
  j.Key("maxLength");
  if (report.maxLength) j.Int(static_cast<std::int64_t>(*report.maxLength));
  else j.Null();
  writeWarnings(j, report.warnings);
  j.EndObject();
  replyJSON(w, 200, out);
}

// {"computerName"} → the name a machine gets for this typed name, and what was changed.
void previewName(http::Request& r, http::ResponseWriter& w) {
  std::string typed;
  if (!readFields(r, w, [&](JSONFields& f) { f("computerName", typed); })) return;
  typed = std::string(TrimSpace(typed));
  std::string out;
  model::JsonWriter j(out);
  j.BeginObject();
  j.Key("name");
  if (typed.empty()) {
    j.String("");
  } else {
    auto name = deploy::ComputerName(ToUpper(typed), {}, kRandom);
    if (!name) return http::WriteErr(w, 500, name.error().message());
    j.String(*name);
  }
  writeWarnings(j, deploy::TypedNameWarnings(typed));
  j.EndObject();
  replyJSON(w, 200, out);
}

}  // namespace

void registerClientFormRoutes(Server& s) {
  auto& mux = s.Mux();
  mux.Handle("GET /api/timezones", [](http::Request&, http::ResponseWriter& w) { replyJSON(w, 200, timeZones()); });
  mux.Handle("POST /api/naming/pattern", previewPattern);
  mux.Handle("POST /api/naming/name", previewName);
}

}  // namespace olvenk::api
