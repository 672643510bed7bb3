// Candidate and PickInstaller: the one installer of a manifest that suits an unattended,
// machine-wide deployment, and the file name an installer link stands for.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "updates/yaml/value.h"

namespace olvenk::feed {

// The chosen installer of a package version. Every text comes from the manifest (outside
// input): callers make FileName safe before they use it as a name.
struct Candidate {
  std::string Version;        // PackageVersion (the version folder when the manifest has none)
  std::string URL;            // https link of the installer
  std::string SHA256;         // lower-case hex as published
  std::string InstallerType;  // lower case, as published ("msi", "wix", "burn", "exe", ...)
  std::string SilentArgs;     // switches for a silent install without restart
  std::string ProductCode;
  std::string FileName;
  std::string Publisher;  // from the en-US locale manifest; may be empty
  std::string Name;       // the package name, from the same
  bool operator==(const Candidate&) const = default;
};

// Rank of an installer type; lower is preferred (msi 0, wix 1, burn 2, inno 3, nullsoft 4,
// exe 5, msix 6, appx 7, anything else 9).
int InstallerTypeRank(std::string_view type);

// Picks from a parsed installer (or single-file) manifest the installer for arch ("x64" when
// empty; compared as given with the lower-cased Architecture). Each entry of Installers is
// scored: architecture (equal 0, "neutral" 1, x86 for a wanted x64 2, else skipped) x 100,
// plus scope ("user" 50, none 1, machine 0), plus the type rank; zip, portable and pwa
// installers and links that are not https are skipped. The lowest score wins, the earlier
// entry on a tie. Entry values fall back to the manifest's top-level InstallerType, Scope,
// InstallerSwitches/Silent and ProductCode. Silent switches are completed by type (msi and
// wix get /norestart, or "/qn /norestart" when there are none; burn, inno and nullsoft get
// their usual quiet switches when there are none).
// Fails with "no <arch> machine-wide installer in this package" when nothing qualifies.
Result<Candidate> PickInstaller(const yaml::Value& manifest, std::string_view arch);

// The file name a link stands for: the last path segment (before any "?" or "#"),
// percent-decoded when that decodes to a plain name. When it is empty, has no ".", or is only
// dots, "installer" with ".msi" (types msi, wix), ".msix" (appx, msix) or ".exe" (others).
std::string fileNameFromURL(std::string_view link, std::string_view installerType);

}  // namespace olvenk::feed
