// Driver matching: vendor keys, the hardware identifiers a pack matches on, the pack that fits
// a machine, and the command that unpacks a vendor's driver package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/device.h"
#include "model/driver.h"

namespace olvenk::deploy {

// The vendor key of a manufacturer name: "dell", "hp" (a name containing "hewlett", or "hp"
// alone or followed by a space), "lenovo", "microsoft", or any other name lower-cased and
// trimmed. The name is trimmed first, so " HP Inc." is "hp" too.
std::string Vendor(std::string_view manufacturer);

// The identifiers a driver pack can match on, trimmed and upper-cased, empty ones left out:
// Dell the SKU; HP the baseboard product; Lenovo the machine type (the first four characters of
// the SKU and then the model, when they are ASCII letters or digits and the first is a digit;
// no duplicates); any other vendor the SKU, then the baseboard when it differs.
std::vector<std::string> HardwareKeys(const model::Hardware& hw);

// The driver pack for hw among packs, or nullptr (a pointer into packs). Packs for another
// operating system (os set, not "any", osKey not empty and different), packs with nothing
// published (no ProductionID and no PilotID) and packs of another vendor are skipped. A match
// key equal to a hardware key (ignoring case) wins at once; else the first pack whose model is
// part of the machine's model; else the first catch-all pack (model "*" or "all models").
const model::DriverPack* MatchDriverPack(std::string_view osKey, const std::vector<model::DriverPack>& packs,
                                         const model::Hardware& hw);

// The command that unpacks a driver package with this file name for this vendor key, with
// "{file}" and "{dest}" for the agent to fill in: "zip" for .zip, expand.exe for .cab, then the
// HP, Lenovo and default self-extractor switches; "firstboot-msi" for Microsoft, whose packages
// the first-boot agent installs.
std::string ExtractCommand(std::string_view vendor, std::string_view fileName);

}  // namespace olvenk::deploy
