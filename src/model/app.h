// App: an application of the library with its stored installer versions and update source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

// One stored installer of an application, held in App::Versions and looked up by ID through
// App::Version. A member added here also needs a line in the AppVersion list of detail/fields.h,
// or it is neither encoded nor decoded.
struct AppVersion {
  std::string ID;
  std::string Version;
  std::string SHA256;
  std::string FileName;
  std::int64_t Size = 0;
  std::string Origin;
  std::string SourceURL;
  std::string SilentArgs;
  Time Added;
  std::string Notes;
  bool operator==(const AppVersion&) const = default;
};

struct Detection {
  std::string Type;
  std::string Value;
  std::string Path;
  std::string Version;
  bool operator==(const Detection&) const = default;
};

struct Source {
  std::string Type;
  std::string WingetID;
  std::string URL;
  std::string Arch;
  bool operator==(const Source&) const = default;
};

// The defaulted comparison covers the ID from Base and each member below, so two records that
// differ only in LastChecked or Updated are unequal.
struct App : Base {
  std::string Name;
  std::string Publisher;
  std::string Category;
  std::string Notes;
  std::string InstallerType;
  std::string SilentArgs;
  std::vector<std::int64_t> SuccessCodes;
  std::string Reboot;
  // The type is qualified because the member has the same name: within the struct the plain word
  // would change its meaning from type to member, which the language forbids. The Source member
  // below needs the same.
  model::Detection Detection;
  std::vector<std::string> Dependencies;
  std::int64_t Phase = 0;
  std::int64_t TimeoutMinutes = 0;
  std::string UpdateMode;
  model::Source Source;
  std::string ProductionID;
  std::string PilotID;
  std::int64_t KeepVersions = 0;
  std::int64_t AutoPromoteDays = 0;
  std::int64_t VersionWatchDays = 0;
  std::string OfficeXML;
  std::vector<AppVersion> Versions;
  Time LastChecked;
  std::string LatestKnown;
  std::string CheckStatus;
  Time Created;
  Time Updated;

  // The stored version with this ID, if any.
  const AppVersion* Version(const std::string& id) const;
  bool operator==(const App&) const = default;
};

// An application of the starter catalog, and whether the library has it.
struct StarterApp {
  std::string Key;
  std::string Name;
  std::string Publisher;
  std::string Category;
  std::string WingetID;
  std::int64_t Phase = 0;
  std::string Notes;
  bool Enabled = false;
  bool operator==(const StarterApp&) const = default;
};

}  // namespace olvenk::model
