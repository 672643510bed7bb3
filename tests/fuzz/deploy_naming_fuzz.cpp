// ComputerName on arbitrary patterns and values (patterns and names are typed by technicians,
// values come from the machine's firmware).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/computer_name.h"
#include "deploy/expand_vars.h"

namespace {

// Pattern, code, serial, model, MAC and chassis, separated by line feeds.
std::vector<std::string_view> fields(std::string_view in) {
  std::vector<std::string_view> out;
  while (out.size() < 5) {
    auto nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(in.substr(0, nl));
    in.remove_prefix(nl + 1);
  }
  out.push_back(in);
  out.resize(6);
  return out;
}

bool nameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto f = fields(in);
  std::uint8_t counter = 0;
  olvenk::deploy::RandomFill random = [&](std::span<std::uint8_t> buf) -> olvenk::Status {
    for (auto& b : buf) b = counter++;
    return {};
  };
  olvenk::deploy::NameValues v{f[1], f[2], f[3], f[4], f[5], static_cast<std::int64_t>(size) - 100};
  auto name = olvenk::deploy::ComputerName(f[0], v, random);
  if (!name) __builtin_trap();
  // Whatever the pattern, the result is a usable Windows computer name.
  const std::string& n = *name;
  if (n.empty() || n.size() > 15 || n.front() == '-' || n.back() == '-' || n.find("--") != std::string::npos) {
    __builtin_trap();
  }
  bool digitsOnly = true;
  for (char c : n) {
    if (!nameChar(c)) __builtin_trap();
    digitsOnly = digitsOnly && c >= '0' && c <= '9';
  }
  if (digitsOnly) __builtin_trap();

  // Expansion with the same text as a value never loses the text around placeholders.
  auto out = olvenk::deploy::ExpandVars(f[0], {{"A", std::string(f[1])}});
  if (f[0].find("{{") == std::string_view::npos && out != f[0]) __builtin_trap();
  return 0;
}
