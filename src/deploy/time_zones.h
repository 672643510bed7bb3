// The Windows time zones (the IDs `tzutil /l` prints) that an answer file may name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace olvenk::deploy {

struct WindowsTimeZone {
  std::string_view ID;       // "W. Europe Standard Time": what the answer file's TimeZone takes
  std::string_view Display;  // "(UTC+01:00) Amsterdam, Berlin, ...", as Windows shows it
  std::string_view IANA;     // the tz database names this zone stands for, space-separated
};

// Every Windows time zone, in the order Windows lists them (by standard offset).
std::span<const WindowsTimeZone> WindowsTimeZones();

// The zone with this ID, compared ignoring case (Windows does); nullopt for any other text.
std::optional<WindowsTimeZone> FindWindowsTimeZone(std::string_view id);

// The Windows zone of a machine whose tz database zone is iana ("Europe/Berlin"; "" when
// unknown) and whose standard UTC offset is standardOffsetSeconds: the zone that lists the name,
// else the first zone of that standard offset with a name of the same region ("Europe/"), else
// the first zone of that offset, else "UTC".
WindowsTimeZone WindowsZoneFor(std::string_view iana, std::int32_t standardOffsetSeconds);

}  // namespace olvenk::deploy
