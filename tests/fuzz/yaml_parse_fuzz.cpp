// ParseYAML on arbitrary text (manifests come from a public repository). An input that starts
// with 0xFF is a pattern repeated to 256 KiB (YAML_FUZZ_KIB sets another size, up to the 8 MiB
// the feed client reads), so the fuzzer also explores large inputs for slow paths and memory
// growth; the tree must stay linear in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updates/yaml/limits.h"
#include "updates/yaml/parse_yaml.h"

namespace {

std::size_t largeSize() {
  static const std::size_t size = [] {
    const char* kib = std::getenv("YAML_FUZZ_KIB");
    long n = kib ? std::strtol(kib, nullptr, 10) : 256;
    return static_cast<std::size_t>(n < 1 ? 1 : n > 8192 ? 8192 : n) << 10;
  }();
  return size;
}

struct Tally {
  std::size_t nodes = 0, bytes = 0, depth = 0;
};

void walk(const olvenk::yaml::Value& v, std::size_t depth, Tally& t) {
  ++t.nodes;
  t.bytes += v.Text().size();
  if (v.IsList() || v.IsMap()) t.depth = depth > t.depth ? depth : t.depth;
  for (const auto& item : v.Items()) walk(item, depth + 1, t);
  for (const auto& e : v.Entries()) {
    t.bytes += e.key.size();
    walk(e.value, depth + 1, t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (size > 1 && data[0] == 0xFF) {
    auto pattern = in.substr(1);
    text.reserve(largeSize());
    while (text.size() + pattern.size() <= largeSize()) text.append(pattern);
  } else {
    text.assign(in);
  }
  auto v = olvenk::yaml::ParseYAML(text);
  Tally t;
  walk(v, 1, t);
  // Every byte of input feeds at most one string, and a line break or space joins lines.
  if (t.bytes > 2 * text.size() + 16) __builtin_trap();
  if (t.nodes > text.size() + 2) __builtin_trap();
  if (t.depth > olvenk::yaml::kMaxDepth) __builtin_trap();
  return 0;
}
