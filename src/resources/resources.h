// The files carried inside the program: "files" (boot loaders), "dist" (the dashboard) and
// "bin" (the Windows agents).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace olvenk::resources {

struct File {
  std::string_view name;  // relative name inside its folder, '/'-separated
  std::span<const std::uint8_t> data;
};

// Every file of a folder, sorted by name (empty when the build carries none).
std::vector<File> Folder(std::string_view folder);
std::optional<std::span<const std::uint8_t>> Find(std::string_view folder, std::string_view name);

namespace detail {
struct Entry {
  const char* folder;
  const char* name;
  const unsigned char* start;
  const unsigned char* end;
};
extern const Entry kEntries[];
}  // namespace detail

}  // namespace olvenk::resources
