// The starter catalog: common applications fed from the package manifest repository, offered
// for one-click adding to the library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk::core {

// One entry of the compiled-in catalog.
struct StarterEntry {
  std::string_view key;
  std::string_view name;
  std::string_view publisher;
  std::string_view category;
  std::string_view wingetId;
  std::int64_t phase;
  std::string_view notes;
};

// The catalog in its fixed order.
std::span<const StarterEntry> starterEntries();

// An entry as the dashboard sees it: enabled when the library already holds an application fed
// from the same package (IDs compared without regard to letter case).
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

// [{"key", "name", "publisher", "category", "wingetId", "phase", "notes", "enabled"}, ...];
// an empty list is "[]".
std::string StarterAppsJSON(const std::vector<StarterApp>& apps);

}  // namespace olvenk::core
