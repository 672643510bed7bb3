// Real installation media for the tests, made once per test program by
// tests/data/iso/make-media.sh, and small helpers to compare trees with 7z's view.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace olvenk::testing {

// Runs make-media.sh into dir; small leaves out the large ISO and the mkudffs images.
inline void MakeMedia(const std::string& dir, bool small) {
  platform::ProcessOptions o;
  if (small) o.env["MEDIA_SMALL"] = "1";
  auto run = platform::RunProcess({TestData("iso/make-media.sh"), dir}, o);
  if (!run || run->exitCode != 0) {
    throw std::runtime_error("make-media.sh failed: " + (run ? run->err : run.error().Message()));
  }
}

// The folder holding the media; see make-media.sh for what each file is.
inline const std::string& MediaDir() {
  static TempDir dir;
  static const bool made = (MakeMedia(dir.path(), false), true);
  (void)made;
  return dir.path();
}

inline std::string Media(const std::string& name) { return MediaDir() + "/" + name; }

// The Windows media alone, for tests that need no large files.
inline const std::string& SmallMediaDir() {
  static TempDir dir;
  static const bool made = (MakeMedia(dir.path(), true), true);
  (void)made;
  return dir.path();
}

// Every regular file below dir: relative path -> content.
inline std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = ReadText(e.path().string());
  }
  return out;
}

// Path -> size and content digest, short enough to print when a comparison fails.
inline std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files) {
    out[path] = std::to_string(content.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(content));
  }
  return out;
}

}  // namespace olvenk::testing
