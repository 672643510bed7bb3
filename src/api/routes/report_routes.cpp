// The printable record page of one deployment and the CSV export of every deployment.
#include <algorithm>
#include <unordered_map>

#include "api/routes/detail/mgmt_limits.h"
#include "api/routes/detail/mgmt_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/csv.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/deployments/deployment_query.h"
#include "core/system/overview.h"
#include "core/deployments/public_deployment.h"
#include "deploy/unattend.h"
#include "platform/clock.h"

namespace olvenk::api {

namespace {

constexpr const char* kEmDash = "\xE2\x80\x94";
constexpr const char* kMiddleDot = "\xC2\xB7";

// "Mar 7, 2025 2:05 PM" in the offset stored with the time; the zero time is an em dash.
std::string displayTime(const Time& t) {
  if (t.IsZero()) return kEmDash;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto c = t.Fields();
  int hour = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return fmt::format("{} {}, {:04} {}:{:02} {}", kMonths[c.month - 1], c.day, c.year, hour, c.minute,
                     c.hour < 12 ? "AM" : "PM");
}

// Text for the page: every value goes through here (XML text escaping is valid HTML escaping).
std::string h(std::string_view s) { return deploy::xesc(s); }

std::string firstNonBlank(std::initializer_list<const std::string*> texts) {
  for (const auto* t : texts) {
    if (!TrimSpace(*t).empty()) return *t;
  }
  return "";
}

constexpr const char* kPageStyle =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,Arial,sans-serif;font-size:14px;color:#1f2933;"
    "max-width:760px;margin:32px auto;padding:0 16px}"
    "h1{font-size:24px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px}"
    ".sub,.note{color:#6b7280}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{text-align:left;vertical-align:top;padding:6px 8px;border-bottom:1px solid #e5e7eb}"
    ".facts th{width:190px;font-weight:600}"
    ".installed{color:#15803d}.failed{color:#b91c1c}"
    ".note{margin-top:32px;font-size:12px}"
    "@media print{body{margin:0}}";

// The record page: self-contained HTML with inline styles, no scripts and nothing fetched from
// elsewhere. Holds no password and no recovery key.
std::string recordPage(const model::Deployment& d, const core::DeploymentNames& names) {
  const std::string name = firstNonBlank({&d.ComputerName, &d.Hardware.Serial});
  const std::string drivers = names.hasDriverPack ? names.driverPackName : msg::kNoDriverPack;
  std::string p;
  p.reserve(4096);
  p += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  p += h(fmt::format(msg::kRecordTitle, name));
  p += "</title>\n<style>";
  p += kPageStyle;
  p += "</style>\n</head>\n<body>\n<h1>" + h(name) + "</h1>\n";
  p += "<p class=\"sub\">" + h(names.clientName) + " " + kMiddleDot + " " + h(names.buildName) + " " + kMiddleDot +
       " " + msg::kDeployedWith + "</p>\n";

  p += "<table class=\"facts\">\n";
  auto row = [&](std::string_view label, const std::string& html) {
    p += "<tr><th>";
    p += label;
    p += "</th><td>" + html + "</td></tr>\n";
  };
  row("Status", h(model::Text(d.Status)) + " " + kEmDash + " " + h(d.Message));
  row("Manufacturer / model", h(MakerAndModel(d.Hardware.Manufacturer, d.Hardware.Model)));
  row("Serial number", h(d.Hardware.Serial));
  row("MAC address", h(d.Hardware.MAC));
  row("Windows", h(d.WindowsBuild));
  row("Started", h(displayTime(d.Started)));
  row("Finished", h(displayTime(d.Finished)));
  row("Assigned by", h(d.AssignedBy));
  row("Driver pack", h(drivers));
  p += "</table>\n";

  p += std::string("<h2>") + msg::kApplications + "</h2>\n<table>\n<tr><th>" + msg::kAppColumn + "</th><th>" +
       msg::kResultColumn + "</th></tr>\n";
  for (const auto& a : d.Apps) {
    std::string cls = a.Status == "installed" ? " class=\"installed\""
                      : a.Status == "failed"  ? " class=\"failed\""
                                              : "";
    p += "<tr><td>" + h(a.Name) + "</td><td>" + h(a.Version) + " " + kMiddleDot + " <span" + cls + ">" + h(a.Status) +
         "</span>";
    if (!a.Message.empty()) p += std::string(" ") + kEmDash + " " + h(a.Message);
    p += "</td></tr>\n";
  }
  p += "</table>\n";

  if (!d.MissingDrivers.empty()) {
    p += std::string("<h2>") + msg::kMissingDrivers + "</h2>\n<ul>\n";
    for (const auto& m : d.MissingDrivers) p += "<li>" + h(m) + "</li>\n";
    p += "</ul>\n";
  }
  p += std::string("<p class=\"note\">") + msg::kNoSecretsNote + "</p>\n</body>\n</html>\n";
  return p;
}

// A value a spreadsheet could take for a formula gets a leading apostrophe.
std::string csvSafe(std::string_view v) {
  if (!v.empty() && std::string_view("=+-@\t\r").find(v.front()) != std::string_view::npos) {
    return "'" + std::string(v);
  }
  return std::string(v);
}

// A time as the technician reads it in a spreadsheet: the server's local date and time to the
// minute ("2026-03-07 14:05"), in the offset that held at that instant; "" for a point not yet
// reached (the zero time).
std::string localTime(const Time& t) {
  if (t.IsZero()) return "";
  auto f = t.In(platform::LocalOffset(t.Unix())).Fields();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute);
}

// The export's state between pieces: the order of the rows (created time and ID only, so that
// the whole history is never held in memory), the names of clients and builds, and the text the
// rows must hold.
struct CsvExport {
  core::App& app;
  std::vector<std::pair<Time, std::string>> order;
  std::unordered_map<std::string, std::string> clients, builds;
  core::DeploymentQuery query;
  std::size_t next = 0;
  bool headerSent = false;

  CsvExport(core::App& a, core::DeploymentQuery q) : app(a), query(std::move(q)) {
    order.reserve(app.Deployments->Count());
    for (const auto& k : core::DeploymentKeys(app)) {
      if (core::KeyMatches(query, k)) order.emplace_back(k.Created, k.ID);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (!a.first.Equal(b.first)) return a.first.After(b.first);
      return a.second > b.second;
    });
    core::Scan(*app.Clients, [&](const model::Client& c) { clients.emplace(c.ID, c.Name); });
    core::Scan(*app.Builds, [&](const model::Build& b) { builds.emplace(b.ID, b.Name); });
  }

  static std::string NameOf(const std::unordered_map<std::string, std::string>& m, const std::string& id) {
    auto it = m.find(id);
    return it == m.end() ? "" : it->second;
  }

  void Row(std::string& out, const model::Deployment& d) const {
    std::int64_t installed = 0, failed = 0;
    for (const auto& a : d.Apps) {
      if (a.Status == "installed") ++installed;
      if (a.Status == "failed") ++failed;
    }
    const std::string fields[] = {
        csvSafe(d.ComputerName),
        csvSafe(NameOf(clients, d.ClientID)),
        csvSafe(NameOf(builds, d.BuildID)),
        std::string(model::Text(d.Status)),
        csvSafe(d.Hardware.Manufacturer),
        csvSafe(d.Hardware.Model),
        csvSafe(d.Hardware.Serial),
        d.Hardware.MAC,
        localTime(d.Started),
        localTime(d.Finished),
        std::to_string(installed),
        std::to_string(failed),
        csvSafe(d.Message),
    };
    bool first = true;
    for (const auto& f : fields) {
      if (!first) out.push_back(',');
      first = false;
      out += CsvField(f);
    }
    out.push_back('\n');
  }

  // The next piece of the file; empty at the end.
  std::string Piece() {
    std::string out;
    if (!headerSent) {
      headerSent = true;
      out = msg::kCSVHeader;
    }
    while (next < order.size() && out.size() < limits::kCSVPiece) {
      // A record deleted since the export began is left out.
      if (auto d = app.Deployments->Get(order[next].second);
          d && core::TextMatches(query, *d, NameOf(clients, d->ClientID), NameOf(builds, d->BuildID))) {
        Row(out, *d);
      }
      ++next;
    }
    return out;
  }
};

}  // namespace

void RegisterReportRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/deployments/{id}/report", [&app](http::Request& r, http::ResponseWriter& w) {
    auto d = app.Deployments->Get(r.PathValue("id"));
    if (notFoundOr(w, d)) return;
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.SetHeader("Cache-Control", "no-store");
    w.WriteHeader(200);
    IgnoreError(w.Write(recordPage(*d, core::NamesFor(app, *d))),
                "the status is out already; a client that went away needs nothing more");
  });
  mux.Handle("GET /api/deployments.csv", [&app](http::Request& r, http::ResponseWriter& w) {
    // The list's own filters, so the file holds what the technician sees listed.
    auto query = core::ReadDeploymentQuery([&](std::string_view name) { return r.Query(name); });
    if (!query) return http::WriteErr(w, 400, query.error().Message());
    w.SetHeader("Content-Type", "text/csv; charset=utf-8");
    w.SetHeader("Content-Disposition", msg::kCSVFileName);
    w.SetHeader("Cache-Control", "no-store");
    auto state = std::make_shared<CsvExport>(app, std::move(*query));
    w.Stream([state]() -> Result<std::string> { return state->Piece(); });
  });
}

}  // namespace olvenk::api
