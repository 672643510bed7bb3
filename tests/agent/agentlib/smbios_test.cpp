// The SMBIOS reader on a real table, on cut-off tables, and the model fields by maker.
#include <gtest/gtest.h>

#include "agentlib/smbios.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::agentlib;

namespace {

// A table with the given structures after an 8-byte header for SMBIOS major.minor.
std::string table(int major, int minor, const std::string& structures) {
  std::string h = {0, static_cast<char>(major), static_cast<char>(minor), 0};
  std::uint32_t n = static_cast<std::uint32_t>(structures.size());
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return h + structures;
}

// A type 1 structure with manufacturer 1, product 2, version 3, serial 4, SKU 5 and the UUID bytes.
std::string system(const std::string& uuid16, const std::vector<std::string>& strings) {
  std::string s = {1, 27, 0, 1, 1, 2, 3, 4};
  s += uuid16;
  s += std::string{6, 5, 0};  // wake-up type, SKU string 5, family none
  for (const auto& str : strings) s += str + std::string(1, '\0');
  return s + std::string(1, '\0');
}

const std::string kEnd = std::string{127, 4, 0, 0} + std::string(2, '\0');

}  // namespace

TEST(ParseSMBIOS, RealSurfaceLaptopTable) {
  auto raw = olvenk::testing::ReadText(olvenk::testing::Fixture("smbios/smbios-lib_jeffgerlap_3_2_0.dat"));
  auto info = ParseSMBIOS(raw);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->manufacturer, "Microsoft Corporation");
  EXPECT_EQ(info->productName, "Surface Laptop 3");
  EXPECT_EQ(info->version, "124I:00044T:000M:0400000B:07");
  EXPECT_EQ(info->serial, "023078193757");
  EXPECT_EQ(info->sku, "Surface_Laptop_3_1873");
  // SMBIOS 3.2: the first three UUID fields are stored little-endian.
  EXPECT_EQ(info->uuid, "4EE6523F-D56A-F3EA-8E2A-891CF96286EA");
  EXPECT_EQ(info->boardProduct, "Surface Laptop 3");
  EXPECT_EQ(info->biosVersion, "1.2238.140");
  EXPECT_EQ(info->chassisType, 9);
  EXPECT_EQ(ChassisKind(info->chassisType), "laptop");
  auto m = ModelFields(*info);
  EXPECT_EQ(m.model, "Surface Laptop 3");
  EXPECT_EQ(m.sku, "Surface_Laptop_3_1873");

  // Every cut of the table reads without fault; the header alone is required.
  for (std::size_t n = 0; n < raw.size(); ++n) {
    auto cut = ParseSMBIOS(raw.substr(0, n));
    EXPECT_EQ(bool(cut), n >= 8) << n;
  }
}

TEST(ParseSMBIOS, UUIDByteOrderAndMissingStrings) {
  const std::string uuid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
  auto old =
      ParseSMBIOS(table(2, 5, system(uuid, {"LENOVO", "20XW0055GE", "ThinkPad X1 Carbon Gen 9", " PF2ABCDE "}) + kEnd));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->uuid, "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(old->serial, "PF2ABCDE");
  EXPECT_EQ(old->sku, "");  // string 5 does not exist
  auto recent = ParseSMBIOS(table(2, 6, system(uuid, {"X"}) + kEnd));
  EXPECT_EQ(recent->uuid, "33221100-5544-7766-8899-AABBCCDDEEFF");
  auto unset = ParseSMBIOS(table(3, 0, system(std::string(16, '\xFF'), {"X"}) + kEnd));
  EXPECT_EQ(unset->uuid, "");
  // Bytes that are not UTF-8 read as Latin-1 (as the boot menu reads them), UTF-8 as it is.
  auto bytes = ParseSMBIOS(table(3, 0, system(uuid, {"Fujitsu\xA0Siemens", "Caf\xC3\xA9", "v", "SN\xE9\xFF"}) + kEnd));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->manufacturer, "Fujitsu\xC2\xA0Siemens");
  EXPECT_EQ(bytes->productName, "Caf\xC3\xA9");
  EXPECT_EQ(bytes->serial, "SN\xC3\xA9\xC3\xBF");
}

TEST(ModelFields, LenovoReportsItsVersionTextAndMachineType) {
  struct Case {
    std::string maker, product, version, sku, model, wantSKU;
  } cases[] = {
      {"LENOVO", "20XW0055GE", "ThinkPad X1 Carbon Gen 9", "LENOVO_MT_20XW", "ThinkPad X1 Carbon Gen 9", "20XW0055GE"},
      {" lenovo ", "20XW0055GE", "None", "x", "20XW0055GE", "20XW0055GE"},
      {"LENOVO", "20XW0055GE", "", "x", "20XW0055GE", "20XW0055GE"},
      {"Dell Inc.", "Latitude 5440", "1.0", "0C1E", "Latitude 5440", "0C1E"},
  };
  for (const auto& k : cases) {
    SMBIOSInfo i;
    i.manufacturer = k.maker;
    i.productName = k.product;
    i.version = k.version;
    i.sku = k.sku;
    auto m = ModelFields(i);
    EXPECT_EQ(m.model, k.model) << k.maker << k.version;
    EXPECT_EQ(m.sku, k.wantSKU) << k.maker << k.version;
  }
}

TEST(ChassisKind, LaptopsDesktopsAndOthers) {
  for (int t : {8, 9, 10, 11, 12, 14, 18, 21, 30, 31, 32}) EXPECT_EQ(ChassisKind(t), "laptop") << t;
  for (int t : {3, 4, 5, 6, 7, 13, 15, 16, 35, 36}) EXPECT_EQ(ChassisKind(t), "desktop") << t;
  for (int t : {0, 1, 2, 17, 23, 34}) EXPECT_EQ(ChassisKind(t), "other") << t;
}
