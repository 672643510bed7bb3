// Settings: everything a technician can change at run time, with the defaults of a new install.
#pragma once

#include <string>
#include <vector>

namespace olvenk::model {

struct Pool {
  std::string Start;
  std::string End;
  std::string Mask = "255.255.255.0";
  std::string Router;
  std::string DNS;
  std::int64_t LeaseMinutes = 120;
  bool operator==(const Pool&) const = default;
};

struct BackupSettings {
  bool Enabled = true;
  std::int64_t Hour = 1;
  std::int64_t Keep = 14;
  std::string Dir;  // empty: the data folder's "backups"
  bool operator==(const BackupSettings&) const = default;
};

struct NotifySettings {
  std::string TeamsURL;
  std::string SlackURL;
  std::string WebhookURL;
  bool OnDone = true;
  bool OnFail = true;
  bool operator==(const NotifySettings&) const = default;
};

// The member initialisers are the defaults of a new installation.
struct Settings {
  bool SetupDone = false;
  std::string OrgName;
  std::string ServerIP;
  std::string BootMode = "proxy";
  bool TFTP = true;
  // UEFI x64 PXE firmware (not iPXE) gets the default image's Windows boot manager, signed for
  // Secure Boot, instead of iPXE; and only machines with something to do are answered.
  bool SecureBootPath = false;
  model::Pool Pool;
  std::int64_t MenuTimeout = 15;
  std::vector<std::string> BootNetworks;
  std::vector<std::string> AdminNetworks;
  std::vector<std::string> ServerNames;
  std::string AccessPassword;  // PBKDF2 hash; empty means no password
  bool Internet = true;
  std::int64_t UpdateHour = 2;
  std::string GitHubToken;  // sealed
  std::string DriverOS = "win11";
  bool AutoFetchDrivers = true;
  std::string DriverUpdateMode = "notify";
  std::int64_t KeepVersions = 3;
  std::int64_t MaxConcurrent = 0;
  std::int64_t BandwidthMbps = 0;
  std::int64_t StaleHours = 6;
  BackupSettings Backup;
  NotifySettings Notify;
  std::string Theme = "rack";
  bool operator==(const Settings&) const = default;
};

}  // namespace olvenk::model
