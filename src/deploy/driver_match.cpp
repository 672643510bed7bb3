// Vendor keys, hardware keys, driver pack matching and extract commands.
#include "deploy/driver_match.h"

#include "base/strings.h"
#include "deploy/messages.h"

namespace olvenk::deploy {
namespace {

// Reduces a machine's hardware fields to comparable keys and picks a driver pack by them. Vendor
// decides which fields HardwareKeys reads, and MatchDriverPack runs machine and pack through the
// same Vendor, so "Hewlett-Packard" and "HP" still meet. A key match ends the search, while weaker
// matches are held until the whole list has been seen. ExtractCommand takes no part in matching
// and compares its vendor argument as an already normalised key.
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The Lenovo machine type at the start of a SKU or model ("20XW" of "20XWS0AB00").
std::string lenovoType(std::string_view v) {
  // Requiring a leading digit keeps a model such as "ThinkPad X1" from yielding "THIN" as a
  // machine type.
  if (v.size() < 4 || v[0] < '0' || v[0] > '9') return {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!isAlnum(v[i])) return {};
  }
  return std::string(v.substr(0, 4));
}

std::string key(std::string_view v) { return ToUpper(TrimSpace(v)); }

}  // namespace

std::string Vendor(std::string_view manufacturer) {
  std::string m = ToLower(TrimSpace(manufacturer));
  if (Contains(m, "dell")) return "dell";
  // "hp" is not searched for inside the name, because two letters could turn up in an unrelated
  // maker's name.
  if (Contains(m, "hewlett") || m == "hp" || m.starts_with("hp ")) return "hp";
  if (Contains(m, "lenovo")) return "lenovo";
  if (Contains(m, "microsoft")) return "microsoft";
  return m;
}

std::vector<std::string> HardwareKeys(const model::Hardware& hw) {
  std::vector<std::string> keys;
  auto add = [&](std::string k) {
    if (!k.empty()) keys.push_back(std::move(k));
  };
  std::string vendor = Vendor(hw.Manufacturer);
  std::string sku = key(hw.SKU), board = key(hw.BaseBoard);
  if (vendor == "dell") {
    add(sku);
  } else if (vendor == "hp") {
    add(board);
  } else if (vendor == "lenovo") {
    std::string fromSku = lenovoType(sku), fromModel = lenovoType(key(hw.Model));
    add(fromSku);
    if (fromModel != fromSku) add(fromModel);
  } else {
    add(sku);
    if (board != sku) add(board);
  }
  return keys;
}

const model::DriverPack* MatchDriverPack(std::string_view osKey, const std::vector<model::DriverPack>& packs,
                                         const model::Hardware& hw) {
  const std::vector<std::string> keys = HardwareKeys(hw);
  const std::string vendor = Vendor(hw.Manufacturer);
  const std::string model = ToLower(TrimSpace(hw.Model));
  const model::DriverPack* byModel = nullptr;
  const model::DriverPack* catchAll = nullptr;
  for (const auto& p : packs) {
    if (!p.OS.empty() && p.OS != "any" && !osKey.empty() && p.OS != osKey) continue;
    if (p.ProductionID.empty() && p.PilotID.empty()) continue;
    if (Vendor(p.Manufacturer) != vendor) continue;
    for (const auto& mk : p.MatchKeys) {
      std::string_view t = TrimSpace(mk);
      for (const auto& k : keys) {
        // This returns even when an earlier pack already matched by model. A blank match key never
        // gets here, since HardwareKeys leaves out empty keys.
        if (EqualFold(t, k)) return &p;
      }
    }
    std::string pm = ToLower(TrimSpace(p.Model));
    if (pm == "*" || pm == "all models") {
      if (!catchAll) catchAll = &p;
    } else if (!pm.empty() && Contains(model, pm)) {
      // List order decides, not the closest fit: for "latitude 5440" a pack "latitude" listed
      // before "latitude 5440" is the one kept.
      if (!byModel) byModel = &p;
    }
  }
  return byModel ? byModel : catchAll;
}

std::string ExtractCommand(std::string_view vendor, std::string_view fileName) {
  std::string f = ToLower(fileName);
  // The file extension is tested before the vendor, so an HP package ending in .cab is still
  // unpacked with expand.exe.
  if (f.ends_with(".zip")) return "zip";
  if (f.ends_with(".cab")) return R"(expand.exe "{file}" -F:* "{dest}")";
  if (vendor == "hp") return R"("{file}" -e -s -f "{dest}")";
  if (vendor == "lenovo") return R"("{file}" /VERYSILENT /DIR="{dest}" /EXTRACT=YES)";
  if (vendor == "microsoft") return msg::kFirstbootMSI;
  return R"("{file}" /s /e="{dest}")";
}

}  // namespace olvenk::deploy
