// The settings page and the system page as the dashboard reads them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/settings.h"
#include "model/system.h"

namespace olvenk::model {

// The settings without their two secrets, each only as a flag saying whether it is set.
struct PublicSettings {
  Settings Record;  // its access password and GitHub token are not part of the view
  bool AccessPasswordSet = false;
  bool GitHubTokenSet = false;
  bool operator==(const PublicSettings&) const = default;
};

// The settings page: the settings and the facts beside them.
struct SettingsView {
  PublicSettings Settings;
  std::vector<LocalIP> Addresses;
  std::string ServerURL;
  std::vector<BootFile> BootFiles;
  std::int64_t HTTPPort = 0;
  std::int64_t HTTPSPort = 0;
  std::string DataDir;
  std::string ContentDir;
  std::vector<std::string> Allowlist;  // the hosts outbound requests may reach
  bool operator==(const SettingsView&) const = default;
};

// The system page.
struct SystemView {
  std::string Version;
  std::int64_t Uptime = 0;  // seconds
  std::string Host;
  std::vector<Check> Checks;
  olvenk::Time CheckedAt;
  std::vector<SubsystemInfo> Subsystems;
  std::vector<Incident> Incidents;  // newest first
  std::vector<BackupInfo> Backups;
  std::vector<std::string> RecentBoots;
  std::map<std::string, std::int64_t> Storage;  // bytes per content area
  std::vector<SubsystemInfo> Listeners;         // the same as Subsystems
  bool operator==(const SystemView&) const = default;
};

}  // namespace olvenk::model
