// Gathering the settings and system pages.
#include "core/system/system_views.h"

#include <chrono>

#include "base/version.h"
#include "core/app.h"
#include "core/system/backup.h"
#include "core/boot/boot_config.h"
#include "core/system/health.h"
#include "core/system/settings_api.h"
#include "platform/net.h"

namespace olvenk::core {

// Fills the records behind the settings and system pages from App and the neighbouring queries,
// keeping nothing between calls. SettingsPage passes the stored settings through PublicSettingsOf,
// while SystemPage takes the health results first and then reads the rest. The values come from
// separate calls, so a page is not a snapshot of one moment.
std::map<std::string, std::int64_t> StorageUsage(App& app) {
  std::map<std::string, std::int64_t> out;
  for (const auto& [area, bytes] : app.Content.Usage()) out.emplace(area, static_cast<std::int64_t>(bytes));
  return out;
}

model::PublicSettings PublicSettingsOf(const model::Settings& stored) {
  // An empty stored string counts as not set.
  return {stored, !stored.AccessPassword.empty(), !stored.GitHubToken.empty()};
}

model::SettingsView SettingsPage(App& app) {
  model::SettingsView v;
  v.Settings = PublicSettingsOf(app.Settings());
  v.Addresses = LocalIPs();
  v.ServerURL = ServerURL(app);
  v.BootFiles = BootFiles(app);
  v.HTTPPort = app.Boot.HTTPPort;
  v.HTTPSPort = app.Boot.HTTPSPort;
  v.DataDir = app.Boot.DataDir;
  v.ContentDir = app.Boot.ContentDir;
  v.Allowlist = outboundAllowlist(app);
  return v;
}

model::SystemView SystemPage(App& app, std::size_t incidents) {
  model::SystemView v;
  auto [checks, checkedAt] = Health(app);
  v.Version = kVersion;
  // Whole seconds, cut rather than rounded: 59.9 seconds give 59.
  v.Uptime = std::chrono::duration_cast<std::chrono::seconds>(app.Uptime()).count();
  v.Host = platform::HostName();
  v.Checks = std::move(checks);
  v.CheckedAt = checkedAt;
  v.Subsystems = app.Subsystems();
  v.Incidents = RecentIncidents(app, incidents);
  v.Backups = Backups(app);
  v.RecentBoots = app.RecentBoots();
  v.Storage = StorageUsage(app);
  // Copies the list set above, so it must stay after the Subsystems assignment.
  v.Listeners = v.Subsystems;
  return v;
}

}  // namespace olvenk::core
