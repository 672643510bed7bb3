// ParseDell, ParseHP, ParseLenovo: one vendor's catalog XML to a de-duplicated, sorted Catalog.
#pragma once

#include <string_view>

#include "base/error.h"
#include "drivers/catalog/catalog.h"
#include "drivers/catalog/limits.h"

namespace olvenk::catalog {

// All three read the XML leniently (UTF-8 with or without a byte-order mark, or UTF-16LE
// with one), skip rows that lack what an entry needs (no usable OS, no hardware key, no link,
// a link that is not http(s)), keep one entry per Key (the newest release, then the greatest
// version) and sort by Model. A catalog without usable rows is empty, not an error. Only
// unreadable XML fails: "Dell catalog: %w", "HP catalog: %w" or "Lenovo catalog: %w".

// Dell's DriverPackCatalog.xml: packages of type "win" (or none) for x64, one entry per
// model. Links are https under the catalog's baseLocation; when that is empty, under defaultBase
// as given when it names http or https (the installation's configured host), else as https.
Result<Catalog> ParseDell(std::string_view xml, std::string_view defaultBase = kDellDefaultBase);

// HP's HPClientDriverPackCatalog.xml: 64-bit product packs joined to their SoftPaq by id;
// ftp and http links become https.
Result<Catalog> ParseHP(std::string_view xml);

// Lenovo's catalogv2.xml: one entry per model type list and SCCM pack with an OS. The older
// edition without the os attribute yields an empty catalog.
Result<Catalog> ParseLenovo(std::string_view xml);

}  // namespace olvenk::catalog
