// The Windows time-zone table and the lookups over it.
#include "deploy/time_zones.h"

#include <array>

#include "base/strings.h"

namespace olvenk::deploy {
namespace {

// Windows' own list (registry key Time Zones, as `tzutil /l` prints it), with the tz database
// names each zone covers: the first name is the zone's main city, the others the names a Linux
// server is commonly set to.
constexpr std::array kZones = {
    WindowsTimeZone{"Dateline Standard Time", "(UTC-12:00) International Date Line West", "Etc/GMT+12"},
    WindowsTimeZone{"UTC-11", "(UTC-11:00) Coordinated Universal Time-11",
                    "Etc/GMT+11 Pacific/Pago_Pago Pacific/Niue Pacific/Midway"},
    WindowsTimeZone{"Aleutian Standard Time", "(UTC-10:00) Aleutian Islands", "America/Adak"},
    WindowsTimeZone{"Hawaiian Standard Time", "(UTC-10:00) Hawaii", "Pacific/Honolulu Etc/GMT+10 Pacific/Tahiti"},
    WindowsTimeZone{"Marquesas Standard Time", "(UTC-09:30) Marquesas Islands", "Pacific/Marquesas"},
    WindowsTimeZone{"Alaskan Standard Time", "(UTC-09:00) Alaska",
                    "America/Anchorage America/Juneau America/Nome America/Sitka America/Yakutat"},
    WindowsTimeZone{"UTC-09", "(UTC-09:00) Coordinated Universal Time-09", "Etc/GMT+9 Pacific/Gambier"},
    WindowsTimeZone{"Pacific Standard Time (Mexico)", "(UTC-08:00) Baja California", "America/Tijuana"},
    WindowsTimeZone{"UTC-08", "(UTC-08:00) Coordinated Universal Time-08", "Etc/GMT+8 Pacific/Pitcairn"},
    WindowsTimeZone{"Pacific Standard Time", "(UTC-08:00) Pacific Time (US & Canada)",
                    "America/Los_Angeles America/Vancouver PST8PDT"},
    WindowsTimeZone{"US Mountain Standard Time", "(UTC-07:00) Arizona", "America/Phoenix America/Creston Etc/GMT+7"},
    WindowsTimeZone{"Mountain Standard Time (Mexico)", "(UTC-07:00) La Paz, Mazatlan", "America/Mazatlan"},
    WindowsTimeZone{"Mountain Standard Time", "(UTC-07:00) Mountain Time (US & Canada)",
                    "America/Denver America/Edmonton America/Boise MST7MDT"},
    WindowsTimeZone{"Yukon Standard Time", "(UTC-07:00) Yukon", "America/Whitehorse America/Dawson"},
    WindowsTimeZone{"Central America Standard Time", "(UTC-06:00) Central America",
                    "America/Guatemala America/Belize America/Costa_Rica America/El_Salvador America/Managua "
                    "America/Tegucigalpa Etc/GMT+6"},
    WindowsTimeZone{"Central Standard Time", "(UTC-06:00) Central Time (US & Canada)",
                    "America/Chicago America/Winnipeg CST6CDT"},
    WindowsTimeZone{"Easter Island Standard Time", "(UTC-06:00) Easter Island", "Pacific/Easter"},
    WindowsTimeZone{"Central Standard Time (Mexico)", "(UTC-06:00) Guadalajara, Mexico City, Monterrey",
                    "America/Mexico_City America/Monterrey America/Merida America/Chihuahua"},
    WindowsTimeZone{"Canada Central Standard Time", "(UTC-06:00) Saskatchewan", "America/Regina America/Swift_Current"},
    WindowsTimeZone{
        "SA Pacific Standard Time", "(UTC-05:00) Bogota, Lima, Quito, Rio Branco",
        "America/Bogota America/Lima America/Guayaquil America/Rio_Branco America/Panama America/Jamaica Etc/GMT+5"},
    WindowsTimeZone{"Eastern Standard Time (Mexico)", "(UTC-05:00) Chetumal", "America/Cancun"},
    WindowsTimeZone{"Eastern Standard Time", "(UTC-05:00) Eastern Time (US & Canada)",
                    "America/New_York America/Toronto America/Detroit EST5EDT"},
    WindowsTimeZone{"Haiti Standard Time", "(UTC-05:00) Haiti", "America/Port-au-Prince"},
    WindowsTimeZone{"Cuba Standard Time", "(UTC-05:00) Havana", "America/Havana"},
    WindowsTimeZone{"US Eastern Standard Time", "(UTC-05:00) Indiana (East)",
                    "America/Indiana/Indianapolis America/Indianapolis"},
    WindowsTimeZone{"Turks And Caicos Standard Time", "(UTC-05:00) Turks and Caicos", "America/Grand_Turk"},
    WindowsTimeZone{"Paraguay Standard Time", "(UTC-04:00) Asuncion", "America/Asuncion"},
    WindowsTimeZone{"Atlantic Standard Time", "(UTC-04:00) Atlantic Time (Canada)",
                    "America/Halifax Atlantic/Bermuda America/Thule"},
    WindowsTimeZone{"Venezuela Standard Time", "(UTC-04:00) Caracas", "America/Caracas"},
    WindowsTimeZone{"Central Brazilian Standard Time", "(UTC-04:00) Cuiaba", "America/Cuiaba America/Campo_Grande"},
    WindowsTimeZone{"SA Western Standard Time", "(UTC-04:00) Georgetown, La Paz, Manaus, San Juan",
                    "America/La_Paz America/Manaus America/Guyana America/Puerto_Rico America/Santo_Domingo Etc/GMT+4"},
    WindowsTimeZone{"Pacific SA Standard Time", "(UTC-04:00) Santiago", "America/Santiago"},
    WindowsTimeZone{"Newfoundland Standard Time", "(UTC-03:30) Newfoundland", "America/St_Johns"},
    WindowsTimeZone{"Tocantins Standard Time", "(UTC-03:00) Araguaina", "America/Araguaina"},
    WindowsTimeZone{"E. South America Standard Time", "(UTC-03:00) Brasilia", "America/Sao_Paulo"},
    WindowsTimeZone{"SA Eastern Standard Time", "(UTC-03:00) Cayenne, Fortaleza",
                    "America/Cayenne America/Fortaleza America/Belem America/Recife America/Paramaribo Etc/GMT+3"},
    WindowsTimeZone{"Argentina Standard Time", "(UTC-03:00) City of Buenos Aires",
                    "America/Argentina/Buenos_Aires America/Buenos_Aires"},
    WindowsTimeZone{"Greenland Standard Time", "(UTC-03:00) Greenland", "America/Nuuk America/Godthab"},
    WindowsTimeZone{"Montevideo Standard Time", "(UTC-03:00) Montevideo", "America/Montevideo"},
    WindowsTimeZone{"Magallanes Standard Time", "(UTC-03:00) Punta Arenas", "America/Punta_Arenas"},
    WindowsTimeZone{"Saint Pierre Standard Time", "(UTC-03:00) Saint Pierre and Miquelon", "America/Miquelon"},
    WindowsTimeZone{"Bahia Standard Time", "(UTC-03:00) Salvador", "America/Bahia"},
    WindowsTimeZone{"UTC-02", "(UTC-02:00) Coordinated Universal Time-02",
                    "Etc/GMT+2 America/Noronha Atlantic/South_Georgia"},
    WindowsTimeZone{"Mid-Atlantic Standard Time", "(UTC-02:00) Mid-Atlantic - Old", ""},
    WindowsTimeZone{"Azores Standard Time", "(UTC-01:00) Azores", "Atlantic/Azores"},
    WindowsTimeZone{"Cape Verde Standard Time", "(UTC-01:00) Cabo Verde Is.", "Atlantic/Cape_Verde Etc/GMT+1"},
    WindowsTimeZone{"UTC", "(UTC) Coordinated Universal Time",
                    "Etc/UTC UTC Etc/GMT GMT Etc/Universal Universal Etc/Zulu Zulu"},
    WindowsTimeZone{"GMT Standard Time", "(UTC+00:00) Dublin, Edinburgh, Lisbon, London",
                    "Europe/London Europe/Dublin Europe/Lisbon Atlantic/Canary Atlantic/Faroe Atlantic/Madeira "
                    "Europe/Guernsey Europe/Isle_of_Man Europe/Jersey"},
    WindowsTimeZone{"Greenwich Standard Time", "(UTC+00:00) Monrovia, Reykjavik",
                    "Atlantic/Reykjavik Africa/Abidjan Africa/Accra Africa/Dakar Africa/Monrovia Africa/Bamako"},
    WindowsTimeZone{"Sao Tome Standard Time", "(UTC+00:00) Sao Tome", "Africa/Sao_Tome"},
    WindowsTimeZone{"Morocco Standard Time", "(UTC+01:00) Casablanca", "Africa/Casablanca Africa/El_Aaiun"},
    WindowsTimeZone{
        "W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
        "Europe/Berlin Europe/Amsterdam Europe/Zurich Europe/Rome Europe/Stockholm Europe/Vienna Europe/Oslo "
        "Europe/Luxembourg Europe/Monaco Europe/Malta Europe/Andorra Europe/Gibraltar Europe/Vaduz "
        "Europe/San_Marino Europe/Vatican Europe/Busingen Arctic/Longyearbyen"},
    WindowsTimeZone{"Central Europe Standard Time", "(UTC+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague",
                    "Europe/Budapest Europe/Belgrade Europe/Bratislava Europe/Ljubljana Europe/Prague Europe/Podgorica "
                    "Europe/Tirane"},
    WindowsTimeZone{"Romance Standard Time", "(UTC+01:00) Brussels, Copenhagen, Madrid, Paris",
                    "Europe/Paris Europe/Brussels Europe/Copenhagen Europe/Madrid Africa/Ceuta"},
    WindowsTimeZone{"Central European Standard Time", "(UTC+01:00) Sarajevo, Skopje, Warsaw, Zagreb",
                    "Europe/Warsaw Europe/Sarajevo Europe/Skopje Europe/Zagreb"},
    WindowsTimeZone{"W. Central Africa Standard Time", "(UTC+01:00) West Central Africa",
                    "Africa/Lagos Africa/Algiers Africa/Tunis Africa/Kinshasa Africa/Luanda Africa/Douala Etc/GMT-1"},
    WindowsTimeZone{"Jordan Standard Time", "(UTC+02:00) Amman", "Asia/Amman"},
    WindowsTimeZone{"GTB Standard Time", "(UTC+02:00) Athens, Bucharest",
                    "Europe/Bucharest Europe/Athens Asia/Nicosia Asia/Famagusta"},
    WindowsTimeZone{"Middle East Standard Time", "(UTC+02:00) Beirut", "Asia/Beirut"},
    WindowsTimeZone{"Egypt Standard Time", "(UTC+02:00) Cairo", "Africa/Cairo"},
    WindowsTimeZone{"E. Europe Standard Time", "(UTC+02:00) Chisinau", "Europe/Chisinau"},
    WindowsTimeZone{"Syria Standard Time", "(UTC+02:00) Damascus", "Asia/Damascus"},
    WindowsTimeZone{"West Bank Standard Time", "(UTC+02:00) Gaza, Hebron", "Asia/Hebron Asia/Gaza"},
    WindowsTimeZone{"South Africa Standard Time", "(UTC+02:00) Harare, Pretoria",
                    "Africa/Johannesburg Africa/Harare Africa/Maputo Africa/Lusaka Africa/Gaborone Etc/GMT-2"},
    WindowsTimeZone{"FLE Standard Time", "(UTC+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
                    "Europe/Kyiv Europe/Kiev Europe/Helsinki Europe/Riga Europe/Sofia Europe/Tallinn Europe/Vilnius "
                    "Europe/Mariehamn"},
    WindowsTimeZone{"Israel Standard Time", "(UTC+02:00) Jerusalem", "Asia/Jerusalem Asia/Tel_Aviv"},
    WindowsTimeZone{"South Sudan Standard Time", "(UTC+02:00) Juba", "Africa/Juba"},
    WindowsTimeZone{"Kaliningrad Standard Time", "(UTC+02:00) Kaliningrad", "Europe/Kaliningrad"},
    WindowsTimeZone{"Sudan Standard Time", "(UTC+02:00) Khartoum", "Africa/Khartoum"},
    WindowsTimeZone{"Libya Standard Time", "(UTC+02:00) Tripoli", "Africa/Tripoli"},
    WindowsTimeZone{"Namibia Standard Time", "(UTC+02:00) Windhoek", "Africa/Windhoek"},
    WindowsTimeZone{"Arabic Standard Time", "(UTC+03:00) Baghdad", "Asia/Baghdad"},
    WindowsTimeZone{"Turkey Standard Time", "(UTC+03:00) Istanbul", "Europe/Istanbul Asia/Istanbul"},
    WindowsTimeZone{"Arab Standard Time", "(UTC+03:00) Kuwait, Riyadh",
                    "Asia/Riyadh Asia/Kuwait Asia/Qatar Asia/Bahrain Asia/Aden"},
    WindowsTimeZone{"Belarus Standard Time", "(UTC+03:00) Minsk", "Europe/Minsk"},
    WindowsTimeZone{"Russian Standard Time", "(UTC+03:00) Moscow, St. Petersburg",
                    "Europe/Moscow Europe/Simferopol Europe/Kirov"},
    WindowsTimeZone{"E. Africa Standard Time", "(UTC+03:00) Nairobi",
                    "Africa/Nairobi Africa/Addis_Ababa Africa/Dar_es_Salaam Africa/Kampala Africa/Mogadishu Etc/GMT-3"},
    WindowsTimeZone{"Volgograd Standard Time", "(UTC+03:00) Volgograd", "Europe/Volgograd"},
    WindowsTimeZone{"Iran Standard Time", "(UTC+03:30) Tehran", "Asia/Tehran"},
    WindowsTimeZone{"Arabian Standard Time", "(UTC+04:00) Abu Dhabi, Muscat", "Asia/Dubai Asia/Muscat Etc/GMT-4"},
    WindowsTimeZone{"Astrakhan Standard Time", "(UTC+04:00) Astrakhan, Ulyanovsk", "Europe/Astrakhan Europe/Ulyanovsk"},
    WindowsTimeZone{"Azerbaijan Standard Time", "(UTC+04:00) Baku", "Asia/Baku"},
    WindowsTimeZone{"Russia Time Zone 3", "(UTC+04:00) Izhevsk, Samara", "Europe/Samara"},
    WindowsTimeZone{"Mauritius Standard Time", "(UTC+04:00) Port Louis", "Indian/Mauritius Indian/Reunion Indian/Mahe"},
    WindowsTimeZone{"Saratov Standard Time", "(UTC+04:00) Saratov", "Europe/Saratov"},
    WindowsTimeZone{"Georgian Standard Time", "(UTC+04:00) Tbilisi", "Asia/Tbilisi"},
    WindowsTimeZone{"Caucasus Standard Time", "(UTC+04:00) Yerevan", "Asia/Yerevan"},
    WindowsTimeZone{"Afghanistan Standard Time", "(UTC+04:30) Kabul", "Asia/Kabul"},
    WindowsTimeZone{
        "West Asia Standard Time", "(UTC+05:00) Ashgabat, Tashkent",
        "Asia/Tashkent Asia/Samarkand Asia/Ashgabat Asia/Dushanbe Asia/Aqtobe Asia/Oral Indian/Maldives Etc/GMT-5"},
    WindowsTimeZone{"Qyzylorda Standard Time", "(UTC+05:00) Astana", "Asia/Qyzylorda"},
    WindowsTimeZone{"Ekaterinburg Standard Time", "(UTC+05:00) Ekaterinburg", "Asia/Yekaterinburg"},
    WindowsTimeZone{"Pakistan Standard Time", "(UTC+05:00) Islamabad, Karachi", "Asia/Karachi"},
    WindowsTimeZone{"India Standard Time", "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
                    "Asia/Kolkata Asia/Calcutta"},
    WindowsTimeZone{"Sri Lanka Standard Time", "(UTC+05:30) Sri Jayawardenepura", "Asia/Colombo"},
    WindowsTimeZone{"Nepal Standard Time", "(UTC+05:45) Kathmandu", "Asia/Kathmandu Asia/Katmandu"},
    WindowsTimeZone{"Central Asia Standard Time", "(UTC+06:00) Bishkek",
                    "Asia/Bishkek Asia/Almaty Asia/Urumqi Etc/GMT-6"},
    WindowsTimeZone{"Bangladesh Standard Time", "(UTC+06:00) Dhaka", "Asia/Dhaka Asia/Thimphu"},
    WindowsTimeZone{"Omsk Standard Time", "(UTC+06:00) Omsk", "Asia/Omsk"},
    WindowsTimeZone{"Myanmar Standard Time", "(UTC+06:30) Yangon (Rangoon)", "Asia/Yangon Asia/Rangoon Indian/Cocos"},
    WindowsTimeZone{"SE Asia Standard Time", "(UTC+07:00) Bangkok, Hanoi, Jakarta",
                    "Asia/Bangkok Asia/Jakarta Asia/Ho_Chi_Minh Asia/Saigon Asia/Phnom_Penh Asia/Vientiane Etc/GMT-7"},
    WindowsTimeZone{"Altai Standard Time", "(UTC+07:00) Barnaul, Gorno-Altaysk", "Asia/Barnaul"},
    WindowsTimeZone{"W. Mongolia Standard Time", "(UTC+07:00) Hovd", "Asia/Hovd"},
    WindowsTimeZone{"North Asia Standard Time", "(UTC+07:00) Krasnoyarsk", "Asia/Krasnoyarsk Asia/Novokuznetsk"},
    WindowsTimeZone{"N. Central Asia Standard Time", "(UTC+07:00) Novosibirsk", "Asia/Novosibirsk"},
    WindowsTimeZone{"Tomsk Standard Time", "(UTC+07:00) Tomsk", "Asia/Tomsk"},
    WindowsTimeZone{"China Standard Time", "(UTC+08:00) Beijing, Chongqing, Hong Kong, Urumqi",
                    "Asia/Shanghai Asia/Hong_Kong Asia/Macau Asia/Chongqing PRC"},
    WindowsTimeZone{"North Asia East Standard Time", "(UTC+08:00) Irkutsk", "Asia/Irkutsk"},
    WindowsTimeZone{"Singapore Standard Time", "(UTC+08:00) Kuala Lumpur, Singapore",
                    "Asia/Singapore Asia/Kuala_Lumpur Asia/Manila Asia/Makassar Asia/Brunei Etc/GMT-8"},
    WindowsTimeZone{"W. Australia Standard Time", "(UTC+08:00) Perth", "Australia/Perth"},
    WindowsTimeZone{"Taipei Standard Time", "(UTC+08:00) Taipei", "Asia/Taipei"},
    WindowsTimeZone{"Ulaanbaatar Standard Time", "(UTC+08:00) Ulaanbaatar", "Asia/Ulaanbaatar"},
    WindowsTimeZone{"Aus Central W. Standard Time", "(UTC+08:45) Eucla", "Australia/Eucla"},
    WindowsTimeZone{"Transbaikal Standard Time", "(UTC+09:00) Chita", "Asia/Chita"},
    WindowsTimeZone{"Tokyo Standard Time", "(UTC+09:00) Osaka, Sapporo, Tokyo",
                    "Asia/Tokyo Asia/Jayapura Pacific/Palau Etc/GMT-9"},
    WindowsTimeZone{"North Korea Standard Time", "(UTC+09:00) Pyongyang", "Asia/Pyongyang"},
    WindowsTimeZone{"Korea Standard Time", "(UTC+09:00) Seoul", "Asia/Seoul"},
    WindowsTimeZone{"Yakutsk Standard Time", "(UTC+09:00) Yakutsk", "Asia/Yakutsk"},
    WindowsTimeZone{"Cen. Australia Standard Time", "(UTC+09:30) Adelaide", "Australia/Adelaide Australia/Broken_Hill"},
    WindowsTimeZone{"AUS Central Standard Time", "(UTC+09:30) Darwin", "Australia/Darwin"},
    WindowsTimeZone{"E. Australia Standard Time", "(UTC+10:00) Brisbane", "Australia/Brisbane Australia/Lindeman"},
    WindowsTimeZone{"AUS Eastern Standard Time", "(UTC+10:00) Canberra, Melbourne, Sydney",
                    "Australia/Sydney Australia/Melbourne Australia/Canberra"},
    WindowsTimeZone{"West Pacific Standard Time", "(UTC+10:00) Guam, Port Moresby",
                    "Pacific/Port_Moresby Pacific/Guam Etc/GMT-10"},
    WindowsTimeZone{"Tasmania Standard Time", "(UTC+10:00) Hobart", "Australia/Hobart"},
    WindowsTimeZone{"Vladivostok Standard Time", "(UTC+10:00) Vladivostok", "Asia/Vladivostok"},
    WindowsTimeZone{"Lord Howe Standard Time", "(UTC+10:30) Lord Howe Island", "Australia/Lord_Howe"},
    WindowsTimeZone{"Bougainville Standard Time", "(UTC+11:00) Bougainville Island", "Pacific/Bougainville"},
    WindowsTimeZone{"Russia Time Zone 10", "(UTC+11:00) Chokurdakh", "Asia/Srednekolymsk"},
    WindowsTimeZone{"Magadan Standard Time", "(UTC+11:00) Magadan", "Asia/Magadan"},
    WindowsTimeZone{"Norfolk Standard Time", "(UTC+11:00) Norfolk Island", "Pacific/Norfolk"},
    WindowsTimeZone{"Sakhalin Standard Time", "(UTC+11:00) Sakhalin", "Asia/Sakhalin"},
    WindowsTimeZone{"Central Pacific Standard Time", "(UTC+11:00) Solomon Is., New Caledonia",
                    "Pacific/Guadalcanal Pacific/Noumea Etc/GMT-11"},
    WindowsTimeZone{"Russia Time Zone 11", "(UTC+12:00) Anadyr, Petropavlovsk-Kamchatsky",
                    "Asia/Kamchatka Asia/Anadyr"},
    WindowsTimeZone{"New Zealand Standard Time", "(UTC+12:00) Auckland, Wellington", "Pacific/Auckland NZ"},
    WindowsTimeZone{"UTC+12", "(UTC+12:00) Coordinated Universal Time+12", "Etc/GMT-12 Pacific/Tarawa Pacific/Majuro"},
    WindowsTimeZone{"Fiji Standard Time", "(UTC+12:00) Fiji", "Pacific/Fiji"},
    WindowsTimeZone{"Kamchatka Standard Time", "(UTC+12:00) Petropavlovsk-Kamchatsky - Old", ""},
    WindowsTimeZone{"Chatham Islands Standard Time", "(UTC+12:45) Chatham Islands", "Pacific/Chatham"},
    WindowsTimeZone{"UTC+13", "(UTC+13:00) Coordinated Universal Time+13",
                    "Etc/GMT-13 Pacific/Enderbury Pacific/Kanton Pacific/Fakaofo"},
    WindowsTimeZone{"Tonga Standard Time", "(UTC+13:00) Nuku'alofa", "Pacific/Tongatapu"},
    WindowsTimeZone{"Samoa Standard Time", "(UTC+13:00) Samoa", "Pacific/Apia"},
    WindowsTimeZone{"Line Islands Standard Time", "(UTC+14:00) Kiritimati Island", "Pacific/Kiritimati Etc/GMT-14"},
};

// The standard offset in seconds a display name starts with: "(UTC)" is 0, "(UTC+05:45)" 20700.
std::int32_t displayOffset(std::string_view display) {
  // The text has fixed columns: the sign at 4, hours at 5 and 6, a colon at 7, minutes at 8 and 9,
  // the closing bracket at 10. That makes 11 characters the least that can hold an offset. The
  // size is tested first, so display[4] is read only when it exists. In "(UTC) Coordinated
  // Universal Time" the bracket already stands at 4, which means offset 0.
  if (display.size() < 11 || display[4] == ')') return 0;
  // Subtracting '0' turns a digit character into its value, so "05" becomes 0 * 10 + 5. Nothing
  // here checks that the characters are digits, so a new table entry must keep the two-digit form,
  // "(UTC+05:45)" and not "(UTC+5:45)".
  std::int32_t hours = (display[5] - '0') * 10 + (display[6] - '0');
  std::int32_t minutes = (display[8] - '0') * 10 + (display[9] - '0');
  // For "(UTC+05:45)" this is 5 * 3600 + 45 * 60 = 18000 + 2700 = 20700.
  std::int32_t s = hours * 3600 + minutes * 60;
  // The sign applies to the hours and minutes together: "(UTC-03:30)" is -(10800 + 1800) = -12600.
  // Negating the hours alone would give -9000, which is two and a half hours west instead of three
  // and a half.
  return display[4] == '-' ? -s : s;
}

// Whether iana is one of the names of z. The match is on whole names and is case-sensitive, so
// "europe/berlin" is not found.
bool lists(const WindowsTimeZone& z, std::string_view iana) {
  // The list is split instead of searched as one text because some names are the beginning of
  // others. "Etc/GMT+1" belongs to Cape Verde Standard Time, but a substring search would already
  // find it inside "Etc/GMT+12" of the first entry, Dateline Standard Time.
  for (const auto& name : Split(z.IANA, " ")) {
    if (name == iana) return true;
  }
  return false;
}

// Whether a name of z lies in region ("Europe/" of "Europe/Berlin").
bool inRegion(const WindowsTimeZone& z, std::string_view region) {
  // One name in the region is enough, wherever it stands in the list. GMT Standard Time begins
  // with Europe/London but also names Atlantic/Canary, so it counts for both "Europe/" and
  // "Atlantic/".
  for (const auto& name : Split(z.IANA, " ")) {
    // The region carries its trailing slash, so the prefix ends at a name boundary and cannot
    // match a longer first part that merely begins with the same letters.
    if (name.starts_with(region)) return true;
  }
  return false;
}

}  // namespace

// The span looks straight into the constexpr table and copies nothing. The table and the literals
// its views point to last for the whole program, so callers may keep the span or single entries
// without owning anything.
std::span<const WindowsTimeZone> WindowsTimeZones() { return kZones; }

// A linear search over the IDs only: neither a display name nor a tz database name is found here.
// The result is a copy of the entry, but its three views still point to the table's literals, so
// it stays valid however long the caller keeps it.
std::optional<WindowsTimeZone> FindWindowsTimeZone(std::string_view id) {
  for (const auto& z : kZones) {
    // The whole ID has to match, not its beginning. "Pacific Standard Time (Mexico)" stands before
    // "Pacific Standard Time" in the table, so a prefix test would return the wrong one of the
    // two.
    if (EqualFold(z.ID, id)) return z;
  }
  // There is no fallback here, so a caller can tell an unknown ID from a known one. WindowsZoneFor
  // is the lookup that settles for a near match.
  return std::nullopt;
}

// Tries the name first, then region with offset, then offset alone, and ends at UTC, so it returns
// a zone for any input. The offset must be the standard one, without daylight saving time, because
// it is compared with the standard offsets in the display names. A summer offset would pick a zone
// one hour further east for a name the table does not list.
WindowsTimeZone WindowsZoneFor(std::string_view iana, std::int32_t standardOffsetSeconds) {
  // A listed name settles the matter and the offset is not looked at: "Europe/Berlin" gives W.
  // Europe Standard Time even when standardOffsetSeconds is 0. The name is more exact, since many
  // zones share an offset but differ in their daylight saving rules. An empty name goes straight
  // to the search by offset.
  if (!iana.empty()) {
    for (const auto& z : kZones) {
      if (lists(z, iana)) return z;
    }
  }
  // An unknown name: a zone of the same offset, in the same region when one is.
  auto slash = iana.find('/');
  // The slash is part of the region, as inRegion expects. A name without one, such as "PRC", and
  // the empty name both get an empty region.
  std::string_view region = slash == std::string_view::npos ? std::string_view() : iana.substr(0, slash + 1);
  // The table is searched in full for the region before any other zone of the offset is accepted.
  // "Europe/Uzhgorod" with 7200 is not listed: the first pass steps over Jordan Standard Time,
  // which names only Asia/Amman, and returns GTB Standard Time for its Europe/Bucharest. One
  // combined pass that took the first equal offset would have stopped at Jordan.
  for (bool sameRegion : {true, false}) {
    // Without a region there is nothing to prefer, and every string starts with the empty string,
    // so the region test would tell no zones apart. Such names are matched by offset alone.
    if (sameRegion && region.empty()) continue;
    // Table order breaks ties, so moving entries that share an offset can change the answer for
    // unlisted names. With an empty name and 3600, the result is Morocco Standard Time, the first
    // entry at +01:00. With 0 it is UTC, which stands before the "(UTC+00:00)" entries.
    for (const auto& z : kZones) {
      // Two entries, Mid-Atlantic and the old Kamchatka zone, list no tz database name and stand
      // for no place a server could be set to, so they are never chosen by offset. They can still
      // be found by ID. Offsets must agree to the second: 20700 finds Nepal Standard Time, 20701
      // finds nothing.
      if (z.IANA.empty() || displayOffset(z.Display) != standardOffsetSeconds) continue;
      // In the second pass sameRegion is false, so the test passes without calling inRegion and
      // the first zone of the offset is returned. "America/Danmarkshavn" with 0 gets there: no
      // entry at offset 0 has an America name, so the answer is UTC.
      if (!sameRegion || inRegion(z, region)) return z;
    }
  }
  // Reached when no zone with names has the offset, for example 1200 (twenty minutes) or 54000
  // (+15:00). The optional is dereferenced without a test, which relies on the table having an
  // entry whose ID is "UTC". Removing or renaming that entry would make this undefined behaviour.
  return *FindWindowsTimeZone("UTC");
}

}  // namespace olvenk::deploy
