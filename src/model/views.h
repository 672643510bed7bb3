// Views: records as the dashboard sees them, with their secrets left out and the names and counts
// it shows beside them. Each has a field list like the stored records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/app.h"
#include "model/build.h"
#include "model/catalog_entry.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/driver.h"
#include "model/prestage.h"

namespace olvenk::model {

// A client without its secrets: each stored secret only as a flag saying whether one is set; a
// secret variable's value left out.
struct PublicClient {
  Client Record;  // its passwords, product key and variables are not part of the view
  bool LocalAdminPasswordSet = false;
  bool DomainPasswordSet = false;
  bool ProductKeySet = false;
  std::vector<Variable> Variables;
  std::int64_t Deployed = 0;  // deployments made for this client
  std::int64_t Builds = 0;    // builds of this client
  bool operator==(const PublicClient&) const = default;
};

// A deployment without its tokens, password and recovery key, with the names of what it uses.
struct PublicDeployment {
  Deployment Record;  // its disk index, token hashes, administrator password and BitLocker key are not part of the view
  bool HasAdminPassword = false;
  bool HasBitLockerKey = false;
  std::string ClientName;  // the names are empty when the record they name is gone
  std::string ClientColor;
  std::string ClientCode;
  std::string BuildName;
  std::string DriverPackName;
  std::string Warning;  // e.g. another network card reports the same serial
  bool operator==(const PublicDeployment&) const = default;
};

// A vendor's driver catalog as loaded.
struct CatalogStatus {
  std::string Vendor;
  std::int64_t Models = 0;  // entries of the loaded catalog; 0 when none is loaded
  Time Updated;             // modification time of the cache file; the zero time when there is none
  bool operator==(const CatalogStatus&) const = default;
};

// The driver packs and the catalogs' state.
struct DriverList {
  std::vector<DriverPack> Packs;
  std::vector<CatalogStatus> Catalogs;
  bool operator==(const DriverList&) const = default;
};

// A catalog entry found by a search, marked when a pack has its key.
struct CatalogHit {
  CatalogEntry Entry;
  bool Added = false;
  bool operator==(const CatalogHit&) const = default;
};

// What adding packs from the catalog did.
struct CatalogAddResult {
  std::vector<std::string> Added;     // models of the packs created or found
  std::vector<std::string> NotFound;  // "<key>: <cause>" for keys, the line for models
  bool operator==(const CatalogAddResult&) const = default;
};

// Machines of one manufacturer and model seen without a matching driver pack.
struct UnknownModel {
  std::string Manufacturer;
  std::string Model;
  std::vector<std::string> Keys;  // hardware keys of the group's first device seen
  std::int64_t Count = 0;         // devices in the group
  std::string CatalogKey;         // the loaded catalog's entry for the keys; may be empty
  bool operator==(const UnknownModel&) const = default;
};

// What a build comes to once its chain of parents is resolved.
struct Effective {
  std::vector<std::string> Chain;  // build IDs from the build itself up to its root
  std::vector<std::string> Apps;   // application IDs in install order
  std::string ImageID;
  std::int64_t EditionIndex = 0;
  std::string Ring;
  std::string Finish;
  model::Tweaks Tweaks;
  std::int64_t Scripts = 0;  // scripts the chain runs
  bool operator==(const Effective&) const = default;
};

// A build with its resolved recipe, or the reason its chain cannot be resolved.
struct BuildView {
  model::Build Build;
  std::optional<model::Effective> Effective;
  std::string Error;
  bool operator==(const BuildView&) const = default;
};

// A batch with the machines it has taken and the pre-stages it still waits for.
struct BatchView {
  model::Batch Batch;
  std::vector<PublicDeployment> Machines;
  std::int64_t Waiting = 0;  // pre-stages of the batch not used yet
  bool operator==(const BatchView&) const = default;
};

// An application with the builds that install it.
struct AppView {
  model::App App;
  std::vector<std::string> UsedBy;  // build names
  bool operator==(const AppView&) const = default;
};

// What an import of pre-stages did.
struct PrestageImport {
  std::int64_t Imported = 0;
  std::vector<std::string> Errors;    // "line %d: %v"
  std::vector<std::string> Replaced;  // lines that changed an existing pre-stage, and how
  bool operator==(const PrestageImport&) const = default;
};

// Whether the dashboard asks for the access password, and whether this browser is signed in.
struct AuthStatus {
  bool Required = false;
  bool SignedIn = false;
  bool operator==(const AuthStatus&) const = default;
};

// A secret of a deployment opened for a technician.
struct RevealedSecret {
  std::string Value;
  bool operator==(const RevealedSecret&) const = default;
};

// The backup archive just written.
struct BackupMade {
  std::string Name;
  bool operator==(const BackupMade&) const = default;
};

// A Windows time zone: its ID and the name Windows shows.
struct TimeZone {
  std::string ID;
  std::string Name;
  bool operator==(const TimeZone&) const = default;
};

// The Windows time zones, with the one matching this server's own zone.
struct TimeZones {
  std::vector<TimeZone> Zones;
  std::string Server;
  bool operator==(const TimeZones&) const = default;
};

// What a naming pattern gives a sample machine.
struct PatternPreview {
  std::string Name;
  std::string Machine;                    // the sample machine, as text
  std::optional<std::int64_t> MaxLength;  // the longest name it can give; none: no limit
  std::vector<std::string> Warnings;
  bool operator==(const PatternPreview&) const = default;
};

// The name a machine gets for a typed computer name, and what was changed.
struct NamePreview {
  std::string Name;
  std::vector<std::string> Warnings;
  bool operator==(const NamePreview&) const = default;
};

}  // namespace olvenk::model
