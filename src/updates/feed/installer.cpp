// Installer selection and file names of links.
#include "updates/feed/installer.h"

#include <limits>
#include <optional>

#include "base/strings.h"
#include "updates/feed/messages.h"

namespace olvenk::feed {
namespace {

// Chooses one installer from a parsed manifest and works out how to run and name it. PickInstaller
// scores the entries of the Installers list, lowest score first, then fills a Candidate from the
// winner, with the manifest's top-level values filling gaps. The winner's type, after that
// fallback, steers the rest: completeSilent derives the switches from it, and fileNameFromURL the
// extension when the link gives no usable name. Nothing is kept between calls.
bool onlyDots(std::string_view s) { return s.find_first_not_of('.') == std::string_view::npos; }

// A decoded segment that would name a folder or hold a control character is not a name.
bool plainName(std::string_view s) {
  // Unsigned, so that the bytes of a UTF-8 name from 0x80 up do not turn negative and fail the <
  // 0x20 test.
  for (unsigned char c : s) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string switchesSilent(const yaml::Value& v) {
  const yaml::Value* sw = v.Find("InstallerSwitches");
  return sw ? std::string(sw->StringAt("Silent")) : std::string();
}

// Expects type in lower case. Published switches of types other than msi and wix pass through as
// they are; exe, msix and unknown types without any end up with an empty string.
std::string completeSilent(std::string silent, std::string_view type) {
  if (type == "msi" || type == "wix") return silent.empty() ? "/qn /norestart" : silent + " /norestart";
  if (!silent.empty()) return silent;
  if (type == "burn") return "/quiet /norestart";
  if (type == "inno") return "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-";
  if (type == "nullsoft") return "/S";
  return silent;
}

}  // namespace

// The position in kOrder is the rank, so reordering the list changes which installer wins. Ranks
// stay below 50, which keeps a type from outweighing the user-scope penalty in PickInstaller.
int InstallerTypeRank(std::string_view type) {
  static constexpr std::string_view kOrder[] = {"msi", "wix", "burn", "inno", "nullsoft", "exe", "msix", "appx"};
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    if (kOrder[i] == type) return static_cast<int>(i);
  }
  return 9;
}

Result<Candidate> PickInstaller(const yaml::Value& manifest, std::string_view arch) {
  std::string want = arch.empty() ? "x64" : std::string(arch);
  std::string topType = ToLower(manifest.StringAt("InstallerType"));
  std::string topScope = ToLower(manifest.StringAt("Scope"));
  std::string topSilent = switchesSilent(manifest);
  std::string_view topProduct = manifest.StringAt("ProductCode");

  const yaml::Value* best = nullptr;
  std::string bestType;
  int bestScore = std::numeric_limits<int>::max();
  if (const yaml::Value* list = manifest.Find("Installers"); list && list->IsList()) {
    for (const auto& in : list->Items()) {
      std::string a = ToLower(in.StringAt("Architecture"));
      int archRank;
      if (a == want) {
        archRank = 0;
      } else if (a == "neutral") {
        archRank = 1;
      } else if (want == "x64" && a == "x86") {
        archRank = 2;
      } else {
        continue;
      }
      std::string type = ToLower(in.StringAt("InstallerType"));
      if (type.empty()) type = topType;
      if (type == "zip" || type == "portable" || type == "pwa") continue;
      std::string scope = ToLower(in.StringAt("Scope"));
      if (scope.empty()) scope = topScope;
      int scopeAdd = scope == "user" ? 50 : scope.empty() ? 1 : 0;
      if (!HasPrefixFold(in.StringAt("InstallerUrl"), "https://")) continue;
      // Scope and type add at most 59, so architecture decides first: an x64 msi for the user
      // scores 50, a neutral exe for the machine 105.
      int score = archRank * 100 + scopeAdd + InstallerTypeRank(type);
      if (score < bestScore) {
        bestScore = score;
        best = &in;
        bestType = type;
      }
    }
  }
  if (best == nullptr) return Failf(msg::kNoInstaller, want);

  Candidate c;
  c.Version = std::string(manifest.StringAt("PackageVersion"));
  c.URL = std::string(best->StringAt("InstallerUrl"));
  c.SHA256 = ToLower(best->StringAt("InstallerSha256"));
  c.InstallerType = bestType;
  std::string silent = switchesSilent(*best);
  c.SilentArgs = completeSilent(silent.empty() ? topSilent : silent, bestType);
  std::string_view product = best->StringAt("ProductCode");
  c.ProductCode = std::string(product.empty() ? topProduct : product);
  c.FileName = fileNameFromURL(c.URL, bestType);
  return c;
}

std::string fileNameFromURL(std::string_view link, std::string_view installerType) {
  // Cut first, so a slash in the query is not taken for the last path slash: "/a.msi?p=/x" gives
  // "a.msi".
  link = link.substr(0, link.find_first_of("?#"));
  auto slash = link.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? link : link.substr(slash + 1);
  std::string name(segment);
  // Decoding after the split keeps an encoded slash from moving it: "a%2Fb.exe" decodes to a text
  // with a slash, is refused, and stays encoded.
  if (auto decoded = PercentDecode(segment); decoded && plainName(*decoded)) name = std::move(*decoded);
  if (!name.empty() && name.find('.') != std::string::npos && !onlyDots(name)) return name;
  if (installerType == "msi" || installerType == "wix") return "installer.msi";
  if (installerType == "appx" || installerType == "msix") return "installer.msix";
  return "installer.exe";
}

}  // namespace olvenk::feed
