// CatalogEntry and VendorCatalog: one driver pack of a vendor catalog, and one vendor's list of
// them as it is kept in the catalog cache files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olvenk::model {

// One driver pack of a vendor catalog: one model and one Windows version.
struct CatalogEntry {
  std::string Vendor;                  // "dell", "hp" or "lenovo"
  std::string Key;                     // vendor:FIRSTMATCHKEY:os, unique within a catalog
  std::string Model;                   // display name
  std::vector<std::string> MatchKeys;  // upper-case hardware identifiers, at least one
  std::string OS;                      // "win10" or "win11"
  std::string OSRelease;               // such as 22H2 (HP, Lenovo); empty for Dell
  std::string Version;                 // the vendor's version text
  std::string URL;                     // download link as the catalog gives it
  std::string SHA256;                  // lower-case hex, or empty when the catalog gave no valid one
  std::string FileName;                // last segment of the link
  std::int64_t Size = 0;               // bytes as the catalog states; 0 for Lenovo
  bool operator==(const CatalogEntry&) const = default;
};

// A vendor's entries, sorted by Model.
struct VendorCatalog {
  std::string Vendor;
  std::vector<CatalogEntry> Entries;
  bool operator==(const VendorCatalog&) const = default;
};

}  // namespace olvenk::model
