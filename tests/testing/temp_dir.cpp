// Test helpers.
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace olvenk::testing {

// Gives a test a private folder that lasts as long as its TempDir object, and reads and writes
// files byte for byte.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "olvenk-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Reports a failed removal through ec, because an exception leaving a destructor would end the
  // whole test program.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string Fixture(const std::string& rel) {
  // When unset, the path is relative and depends on the working directory.
  const char* root = std::getenv("OLVENK_FIXTURES");
  return std::string(root ? root : "tests/data/fixtures") + "/" + rel;
}

}  // namespace olvenk::testing
