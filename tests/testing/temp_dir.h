// Test helpers: a temporary folder removed at the end of the test, and file helpers.
#pragma once

#include <string>

namespace olvenk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// The shared fixtures folder (OLVENK_FIXTURES) joined with rel.
std::string Fixture(const std::string& rel);

}  // namespace olvenk::testing
