// Lookups in the generated resource table.
#include "resources/resources.h"

namespace olvenk::resources {

std::vector<File> Folder(std::string_view folder) {
  std::vector<File> out;
  // The table carries no length; an entry with a null folder ends it.
  for (const detail::Entry* e = detail::kEntries; e->folder; ++e) {
    if (folder == e->folder) {
      // The bytes are not copied: data points into the table's storage, and the result keeps the
      // table's order.
      out.push_back({e->name, {e->start, static_cast<std::size_t>(e->end - e->start)}});
    }
  }
  return out;
}

std::optional<std::span<const std::uint8_t>> Find(std::string_view folder, std::string_view name) {
  for (const detail::Entry* e = detail::kEntries; e->folder; ++e) {
    if (folder == e->folder && name == e->name) return std::span(e->start, static_cast<std::size_t>(e->end - e->start));
  }
  return std::nullopt;
}

}  // namespace olvenk::resources
