// The JSON form of a Catalog, as kept in the catalog cache files.
#pragma once

#include <string>

#include "drivers/catalog/catalog.h"

namespace olvenk::catalog {

// Compact JSON {"vendor":..., "entries":[...]} with every Entry key in field order ("vendor",
// "key", "model", "matchKeys", "os", "osRelease", "version", "url", "sha256", "fileName",
// "size"); empty lists are written as null. Invalid UTF-8 in texts becomes U+FFFD.
std::string ToJSON(const Catalog& c);

}  // namespace olvenk::catalog
