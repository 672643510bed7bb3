// Entry and Catalog: one vendor's driver packs as a common, de-duplicated list, with search
// and hardware lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk::catalog {

// Vendor keys and OS names used in entries.
inline constexpr const char* kDell = "dell";
inline constexpr const char* kHP = "hp";
inline constexpr const char* kLenovo = "lenovo";
inline constexpr const char* kWin10 = "win10";
inline constexpr const char* kWin11 = "win11";

// One driver pack of a vendor catalog: one model and one Windows version.
struct Entry {
  std::string Vendor;                  // "dell", "hp" or "lenovo"
  std::string Key;                     // vendor:FIRSTMATCHKEY:os, unique within a catalog
  std::string Model;                   // display name
  std::vector<std::string> MatchKeys;  // upper-case hardware identifiers, at least one
  std::string OS;                      // "win10" or "win11"
  std::string OSRelease;               // such as 22H2 (HP, Lenovo); empty for Dell
  std::string Version;                 // the vendor's version text
  std::string URL;                     // download link (https for Dell and HP)
  std::string SHA256;                  // lower-case hex, or empty when the catalog gave no valid one
  std::string FileName;                // last segment of the link
  std::int64_t Size = 0;               // bytes as the catalog states; 0 for Lenovo
  bool operator==(const Entry&) const = default;
};

// A vendor's entries, sorted by Model (byte order; equal models by Key).
struct Catalog {
  std::string Vendor;
  std::vector<Entry> Entries;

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
