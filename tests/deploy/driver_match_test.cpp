// Driver matching: vendor keys, hardware keys, pack precedence and extract commands.
#include <gtest/gtest.h>

#include "deploy/driver_match.h"

using namespace olvenk;
using namespace olvenk::deploy;

namespace {

model::Hardware hw(std::string maker, std::string model, std::string sku = "", std::string board = "") {
  model::Hardware h;
  h.Manufacturer = std::move(maker);
  h.Model = std::move(model);
  h.SKU = std::move(sku);
  h.BaseBoard = std::move(board);
  return h;
}

// Sets a production ID so that the pack counts as published. Versions stays empty: matching goes
// by the ID and does not need the version record.
model::DriverPack pack(std::string id, std::string maker, std::string model, std::vector<std::string> keys = {},
                       std::string os = "") {
  model::DriverPack p;
  p.ID = std::move(id);
  p.Manufacturer = std::move(maker);
  p.Model = std::move(model);
  p.MatchKeys = std::move(keys);
  p.OS = std::move(os);
  p.ProductionID = "v1";
  return p;
}

// Copies the ID out while the packs are still alive, since many callers pass a temporary list. No
// match becomes "none", which lets a table row state it like any other result.
std::string matched(std::string_view os, const std::vector<model::DriverPack>& packs, const model::Hardware& h) {
  const model::DriverPack* p = MatchDriverPack(os, packs, h);
  return p ? p->ID : "none";
}

}  // namespace

TEST(Vendor, Keys) {
  // The key is the first word, trimmed and in lower case. Hewlett-Packard is folded into hp, but
  // HPE remains a vendor of its own, so a plain prefix test on "hp" would be wrong.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dell Inc.", "dell"},          {"HP", "hp"},   {"HP Inc.", "hp"},    {" HP Inc.", "hp"},
      {"Hewlett-Packard", "hp"},      {"HPE", "hpe"}, {"LENOVO", "lenovo"}, {"Microsoft Corporation", "microsoft"},
      {"  Framework  ", "framework"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Vendor(in), want) << in;
}

TEST(HardwareKeys, PerVendor) {
  struct Case {
    model::Hardware hw;
    std::vector<std::string> want;
  };
  // Keys come out trimmed and in upper case. Dell uses the SKU and ignores the board, HP does the
  // reverse. Lenovo takes a four-character machine type from the SKU, after any LENOVO_MT_ prefix,
  // and then from the model: 20XW1234 and 21ABCD give 20XW and 21AB, while "ab12" and "2-XW" give
  // nothing. Other vendors use SKU and board, and a value found twice is listed once.
  const std::vector<Case> cases = {
      {hw("Dell Inc.", "Latitude 5440", " 0a1b ", "0XYZ12"), {"0A1B"}},
      {hw("HP", "EliteBook 840 G8", "3C6F3EC#ABA", "880d"), {"880D"}},
      {hw("LENOVO", "20XWS0AB00", "LENOVO_MT_20XW"), {"20XW"}},
      {hw("LENOVO", "20XWS0AB00", "20XW_SKU"), {"20XW"}},
      {hw("LENOVO", "21ABCD", "20XW1234"), {"20XW", "21AB"}},
      {hw("LENOVO", "ThinkPad X1", "ab12"), {}},
      {hw("LENOVO", "2-XW"), {}},
      {hw("Acer", "Swift", "sku1", "board1"), {"SKU1", "BOARD1"}},
      {hw("Acer", "Swift", "same", "SAME"), {"SAME"}},
      {hw("Dell Inc.", "Latitude"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HardwareKeys(c.hw), c.want) << c.hw.Manufacturer << " " << c.hw.Model;
  }
}

TEST(MatchDriverPack, KeyBeatsModelBeatsCatchAll) {
  const auto latitude = hw("Dell Inc.", "Latitude 5440", "0A1B");
  // Listed from the weakest match to the strongest, so taking the first pack that fits would fail.
  // The model of by-key does not fit the machine, which leaves its key, compared without spaces or
  // case, as the only reason to choose it.
  const std::vector<model::DriverPack> packs = {
      pack("catch-all", "Dell", "All Models"),
      pack("by-model", "Dell", "Latitude 5440"),
      pack("by-key", "Dell", "Something else", {" 0a1b "}),
  };
  EXPECT_EQ(matched("win11", packs, latitude), "by-key");
  // Each line drops the strongest pack left, so the next rule has to decide.
  EXPECT_EQ(matched("win11", {packs[0], packs[1]}, latitude), "by-model");
  EXPECT_EQ(matched("win11", {packs[0]}, latitude), "catch-all");
  EXPECT_EQ(matched("win11", {pack("star", "Dell", "*")}, latitude), "star");

  // A shorter model name contained in the machine's model matches; the first such pack wins.
  EXPECT_EQ(matched("", {pack("first", "Dell", "latitude"), pack("second", "Dell", "Latitude 5440")}, latitude),
            "first");
  // The machine's model must contain the pack's model, not the other way round.
  EXPECT_EQ(matched("", {pack("longer", "Dell", "Latitude 5440 Rugged")}, latitude), "none");
}

TEST(MatchDriverPack, SkippedPacks) {
  const auto latitude = hw("Dell Inc.", "Latitude 5440", "0A1B");
  // pack() publishes by default, so the production ID has to be cleared by hand.
  auto unpublished = pack("unpublished", "Dell", "", {"0A1B"});
  unpublished.ProductionID.clear();
  auto pilotOnly = pack("pilot-only", "Dell", "", {"0A1B"});
  pilotOnly.ProductionID.clear();
  pilotOnly.PilotID = "v2";
  struct Case {
    const char* name;
    std::string os;
    std::vector<model::DriverPack> packs;
    std::string want;
  };
  // In the rows that expect "none" the key 0A1B fits, so the system, the vendor or the missing
  // publication must be what rules the pack out. An empty system in the request switches that
  // filter off, even for a pack made for win10.
  const std::vector<Case> cases = {
      {"other operating system", "win11", {pack("w10", "Dell", "", {"0A1B"}, "win10")}, "none"},
      {"same operating system", "win10", {pack("w10", "Dell", "", {"0A1B"}, "win10")}, "w10"},
      {"pack for any system", "win11", {pack("any", "Dell", "", {"0A1B"}, "any")}, "any"},
      {"no system named on either side", "", {pack("w10", "Dell", "", {"0A1B"}, "win10")}, "w10"},
      {"nothing published", "win11", {unpublished}, "none"},
      {"a pilot version is enough", "win11", {pilotOnly}, "pilot-only"},
      {"another vendor with the same key", "win11", {pack("hp", "HP", "", {"0A1B"})}, "none"},
      {"the skipped pack does not hide the next",
       "win11",
       {pack("w10", "Dell", "", {"0A1B"}, "win10"), pack("w11", "Dell", "", {"0A1B"}, "win11")},
       "w11"},
  };
  for (const auto& c : cases) EXPECT_EQ(matched(c.os, c.packs, latitude), c.want) << c.name;
}

TEST(ExtractCommand, ByFileThenVendor) {
  struct Case {
    const char* vendor;
    const char* file;
    const char* want;
  };
  // The extension decides first, in any case of letters: a .cab is expanded the same way for Dell
  // and HP. Only an .exe depends on the vendor, and a vendor without switches of its own, such as
  // acer, gets the same ones as Dell. {file} and {dest} stay in the result as placeholders. "zip"
  // and "firstboot-msi" are markers, not command lines; FirstbootDriverMSI looks for the second.
  const std::vector<Case> cases = {
      {"dell", "Latitude-5440-WIN11.CAB", R"(expand.exe "{file}" -F:* "{dest}")"},
      {"hp", "sp12345.cab", R"(expand.exe "{file}" -F:* "{dest}")"},
      {"hp", "sp12345.exe", R"("{file}" -e -s -f "{dest}")"},
      {"lenovo", "tp_x1_w11.exe", R"("{file}" /VERYSILENT /DIR="{dest}" /EXTRACT=YES)"},
      {"lenovo", "drivers.ZIP", "zip"},
      {"microsoft", "SurfacePro9.msi", "firstboot-msi"},
      {"dell", "Latitude-5440.exe", R"("{file}" /s /e="{dest}")"},
      {"acer", "pack.exe", R"("{file}" /s /e="{dest}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractCommand(c.vendor, c.file), c.want) << c.vendor << " " << c.file;
}
