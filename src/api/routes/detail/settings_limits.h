// Tunables of the settings and system routes, with unit and reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvenk::api::settingslimits {

// Bytes of a settings body read (1 MiB); a longer body is cut there and fails to parse. The
// whole settings object is a few kilobytes.
inline constexpr std::uint64_t kSettingsBody = 1 << 20;
// Bytes of the server log sent by the log route (256 KiB): the recent past, small enough for a
// browser to show at once.
inline constexpr std::uint64_t kLogTail = 256 << 10;
// Audit entries the audit route answers with, newest first.
inline constexpr std::size_t kAuditEntries = 300;
// Incidents shown in the system view, newest first.
inline constexpr std::size_t kSystemIncidents = 50;

}  // namespace olvenk::api::settingslimits
