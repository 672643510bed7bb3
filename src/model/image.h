// Image (an imported Windows image with its editions) and ISO (a file of the ISO library).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"
#include "model/states.h"

namespace olvenk::model {

struct Edition {
  std::int64_t Index = 0;
  std::string Name;
  std::string EditionID;
  std::string Arch;
  std::string Build;
  std::int64_t TotalBytes = 0;
  std::string Description;
  std::string Language;  // the image's default UI language ("en-US"); "" when the WIM names none
  bool operator==(const Edition&) const = default;
};

// The copy of an image's boot.wim whose boot image starts the WinPE agent by itself (with
// winpeshl.ini, the agent and an olvenk.json without a boot token), for machines that boot the
// image's own boot manager instead of iPXE.
struct AgentBootWIM {
  std::string File;  // in the image's folder, '/'-separated
  std::string SHA256;
  std::int64_t Size = 0;
  std::int64_t ImageIndex = 0;  // the WIM image that received the files
  // Digest of the files added (agent, configuration, winpeshl.ini): a copy whose digest is not
  // the one the server would add now carries an older agent or server address.
  std::string Carries;
  bool operator==(const AgentBootWIM&) const = default;
};

struct Image : Base {
  std::string Name;
  std::string SourceISO;
  std::string Dir;
  std::string InstallFile;
  std::int64_t InstallSize = 0;
  // The install image's SHA-256 (lower-case hex), computed once at import; empty for images
  // imported before it was kept.
  std::string InstallSHA256;
  std::vector<Edition> Editions;
  // Written at import, or at first use for images imported before; absent until then.
  std::optional<model::AgentBootWIM> AgentBootWIM;
  ImageStatus Status = ImageStatus::kImporting;
  std::string Error;
  bool Default = false;
  Time Created;
  bool operator==(const Image&) const = default;
};

struct ISO : Base {
  std::string Name;
  std::string FileName;
  std::int64_t Size = 0;
  std::string Kind;
  bool ShowInMenu = false;
  Time Added;
  bool operator==(const ISO&) const = default;
};

}  // namespace olvenk::model
