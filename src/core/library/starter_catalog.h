// The starter catalog: common applications fed from the package manifest repository, offered
// for one-click adding to the library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/app.h"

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
std::span<const StarterEntry> StarterEntries();

// An entry as the dashboard sees it: enabled when the library already holds an application fed
// from the same package (IDs compared without regard to letter case).
using StarterApp = model::StarterApp;

}  // namespace olvenk::core
