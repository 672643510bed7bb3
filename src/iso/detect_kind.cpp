// DetectKind.
#include "iso/detect_kind.h"

#include <array>
#include <span>
#include <string_view>

#include "base/strings.h"
#include "iso/open_udf.h"

namespace olvenk::iso {
namespace {

// Matched as plain substrings of a lower-cased name, so entries here and in the next list must be
// lower case.
constexpr std::array<std::string_view, 12> kLinuxNames = {
    "ubuntu", "debian", "fedora", "rocky", "alma", "centos", "mint", "arch", "opensuse", "proxmox", "truenas", "kali"};
constexpr std::array<std::string_view, 9> kUtilityNames = {"memtest", "gparted", "clonezilla", "hiren",       "diag",
                                                           "rescue",  "shred",   "dban",       "systemrescue"};

// An image that can't be opened as UDF counts as not Windows, which leaves the decision to the
// file name.
bool holdsWindows(const std::string& path) {
  auto u = OpenUDF(path);
  if (!u) return false;
  for (const char* p : {"sources/install.wim", "sources/install.esd", "sources/boot.wim"}) {
    if (u->Lookup(p)) return true;
  }
  return false;
}

bool containsAny(std::string_view name, std::span<const std::string_view> parts) {
  for (std::string_view p : parts) {
    if (name.find(p) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string DetectKind(const std::string& isoPath) {
  std::size_t slash = isoPath.find_last_of('/');
  std::string name = ToLower(slash == std::string::npos ? isoPath : isoPath.substr(slash + 1));
  // Content goes before names: an image called ubuntu.iso that holds sources/boot.wim is
  // "windows".
  if (holdsWindows(isoPath)) return kKindWindows;
  if (containsAny(name, kLinuxNames)) return kKindLinux;
  if (containsAny(name, kUtilityNames)) return kKindUtility;
  // Comes after both lists, so "gparted-win.iso" is already "utility" and only names without a
  // listed fragment get here.
  if (name.find("win") != std::string::npos) return kKindWindows;
  return kKindOther;
}

}  // namespace olvenk::iso
