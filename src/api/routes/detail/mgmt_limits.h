// Tunables of the management routes for deployments and the CSV export.
#pragma once

#include <cstddef>

namespace olvenk::api::limits {

// Deployments listed when the request names no usable limit, and the most it may ask for:
// enough for the dashboard's pages without sending the whole history on every refresh.
inline constexpr std::size_t kDeploymentsDefault = 300;
inline constexpr long kDeploymentsMax = 2000;
// Devices listed, most recently seen first.
inline constexpr std::size_t kDevicesListed = 1000;
// Bytes of CSV gathered before a piece goes to the connection (bytes): large enough that each
// piece is one write, small enough that the export never holds more than this in memory.
inline constexpr std::size_t kCSVPiece = 64 << 10;

}  // namespace olvenk::api::limits
