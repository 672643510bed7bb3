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
#include "model/views.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace olvenk::api {
namespace {

const deploy::RandomFill kRandom = [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); };

model::TimeZones timeZones() {
  auto local = platform::LocalTimeZone();
  model::TimeZones out;
  for (const auto& z : deploy::WindowsTimeZones()) out.Zones.push_back({std::string(z.ID), std::string(z.Display)});
  out.Server = deploy::WindowsZoneFor(local.name, local.standardOffset).ID;
  return out;
}

// {"pattern", "code", "name", "sequence"} → the name the pattern gives the sample machine, the
// longest name it can give (null: no limit) and its warnings. Without a code, the code is made
// from the client's name as a save makes it.
void previewPattern(http::Request& r, http::ResponseWriter& w) {
  std::string pattern, code, clientName;
  std::int64_t sequence = 1;
  if (!ReadFields(r, w, [&](JSONFields& f) {
        f("pattern", pattern)("code", code)("name", clientName)("sequence", sequence);
      })) {
    return;
  }
  code = ToUpper(TrimSpace(code));
  sequence = std::max<std::int64_t>(sequence, 1);
  if (code.empty()) {
    auto made = deploy::ClientCodeFromName(std::string(TrimSpace(clientName)), kRandom);
    if (!made) return http::WriteErr(w, 500, made.error().Message());
    code = *made;
  }
  auto name = deploy::ComputerName(pattern, deploy::SampleMachine(code, sequence), kRandom);
  if (!name) return http::WriteErr(w, 500, name.error().Message());
  auto report = deploy::CheckNamingPattern(pattern, code, sequence);
  model::PatternPreview out{*name, deploy::SampleMachineText(), std::nullopt, report.warnings};
  if (report.maxLength) out.MaxLength = static_cast<std::int64_t>(*report.maxLength);
  ReplyJson(w, 200, model::ToJSON(out));
}

// {"computerName"} → the name a machine gets for this typed name, and what was changed.
void previewName(http::Request& r, http::ResponseWriter& w) {
  std::string typed;
  if (!ReadFields(r, w, [&](JSONFields& f) { f("computerName", typed); })) return;
  typed = std::string(TrimSpace(typed));
  model::NamePreview out;
  if (!typed.empty()) {
    auto name = deploy::ComputerName(ToUpper(typed), {}, kRandom);
    if (!name) return http::WriteErr(w, 500, name.error().Message());
    out.Name = *name;
  }
  out.Warnings = deploy::TypedNameWarnings(typed);
  ReplyJson(w, 200, model::ToJSON(out));
}

}  // namespace

void RegisterClientFormRoutes(Server& s) {
  auto& mux = s.Mux();
  mux.Handle("GET /api/timezones",
             [](http::Request&, http::ResponseWriter& w) { ReplyJson(w, 200, model::ToJSON(timeZones())); });
  mux.Handle("POST /api/naming/pattern", previewPattern);
  mux.Handle("POST /api/naming/name", previewName);
}

}  // namespace olvenk::api
