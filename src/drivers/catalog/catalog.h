// Entry and Catalog: one vendor's driver packs as a common, de-duplicated list, with search
// and hardware lookup. Their JSON form is the records' (model/json.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog_entry.h"

namespace olvenk::catalog {

// Vendor keys and OS names used in entries.
inline constexpr const char* kDell = "dell";
inline constexpr const char* kHP = "hp";
inline constexpr const char* kLenovo = "lenovo";
inline constexpr const char* kWin10 = "win10";
inline constexpr const char* kWin11 = "win11";

// One driver pack of a vendor catalog: one model and one Windows version (a record, so the
// catalog cache files can be read back).
using Entry = model::CatalogEntry;

// A vendor's entries, sorted by Model (byte order; equal models by Key).
struct Catalog : model::VendorCatalog {
  // Entries of the given OS (any OS when os is empty) that match query, in catalog order:
  // the query (trimmed, case ignored) is empty, is part of the model name, or equals one of
  // the match keys. With limit above 0 at most that many. No ranking.
  std::vector<Entry> Search(std::string_view query, std::string_view os, int limit) const;

  // The first entry in catalog order of the given OS (any when empty) one of whose match keys
  // equals one of keys, case ignored; blank keys match nothing. None when no entry matches.
  std::optional<Entry> Lookup(const std::vector<std::string>& keys, std::string_view os) const;

  bool operator==(const Catalog&) const = default;
};

}  // namespace olvenk::catalog
