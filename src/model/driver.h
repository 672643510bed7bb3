// DriverPack: the drivers for one hardware model, with stored package versions.
#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

struct DriverVersion {
  std::string ID;
  std::string Version;
  std::string SHA256;
  std::string FileName;
  // Number fields carry an explicit zero because a plain default-initialized record would
  // otherwise leave them indeterminate; strings and lists start empty by themselves.
  std::int64_t Size = 0;
  std::string SourceURL;
  Time Added;
  bool operator==(const DriverVersion&) const = default;
};

struct DriverPack : Base {
  std::string Manufacturer;
  std::string Model;
  std::vector<std::string> MatchKeys;
  std::string OS;
  std::string Source;
  std::string CatalogKey;
  std::string ExtractCmd;
  std::string UpdateMode;
  std::string ProductionID;
  std::string PilotID;
  std::vector<DriverVersion> Versions;
  std::string LatestKnown;
  Time LastChecked;
  std::string Status;
  std::int64_t Deployed = 0;
  Time Created;

  const DriverVersion* Version(const std::string& id) const;
  // Compares Base and then each field, Versions element by element, so the same versions in
  // another order make two packs unequal.
  bool operator==(const DriverPack&) const = default;
};

}  // namespace olvenk::model
