// What Windows accepts as a computer name, checked while a name or a naming pattern is typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/computer_name.h"

namespace olvenk::deploy {

// What the name maker will change in a computer name typed by a technician, as sentences (none
// when it takes the name as typed, upper case aside; an empty name is the pattern's business):
// characters other than A-Z, a-z, 0-9 and "-" (left out), more than 15 characters (cut), a "-"
// at either end (left out), digits only (replaced by a random name).
std::vector<std::string> TypedNameWarnings(std::string_view name);

// What a client's naming pattern can give.
struct PatternReport {
  // The longest name the pattern can give before Windows' 15-character cut; nullopt when a
  // token has no limit ({SERIAL} or {MODEL} without ":N").
  std::optional<std::size_t> maxLength;
  // Sentences for the technician: names that can exceed 15 characters, characters Windows
  // refuses (the name maker leaves them out), tokens the language does not know.
  std::vector<std::string> warnings;
};

// Checks pattern (blank: the default "{CLIENT}-{SERIAL}") for a client whose code is clientCode
// and whose next sequence number is sequence.
PatternReport CheckNamingPattern(std::string_view pattern, std::string_view clientCode, std::int64_t sequence);

// The sample machine a pattern is previewed on: an HP laptop with a 10-character serial.
NameValues SampleMachine(std::string_view clientCode, std::int64_t sequence);
// "HP EliteBook 840 G8 laptop, serial 5CG1234XYZ": the sample machine in words.
std::string SampleMachineText();

}  // namespace olvenk::deploy
