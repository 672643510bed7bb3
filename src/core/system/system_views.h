// The settings page and the system page: the settings without their secrets and the facts shown
// beside them; the health checks, services, incidents, backups and storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "model/system_views.h"

namespace olvenk::core {

class App;

// Bytes stored per content area.
std::map<std::string, std::int64_t> StorageUsage(App& app);
// The settings with the access password and GitHub token only as whether they are set.
model::PublicSettings PublicSettingsOf(const model::Settings& stored);
// The settings page: the public settings, this computer's addresses, the server URL, the boot
// files, the ports and folders, and the hosts outbound requests may reach.
model::SettingsView SettingsPage(App& app);
// The system page: the last health checks (running them once when none exist), the services,
// the newest incidents (at most `incidents`), the backups, recent boots and storage per area.
model::SystemView SystemPage(App& app, std::size_t incidents);

}  // namespace olvenk::core
