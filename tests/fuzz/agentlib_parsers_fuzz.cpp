// The agents' readers of tool output and of the firmware's SMBIOS table on arbitrary bytes, with
// what each promises about its result checked.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agentlib/smbios.h"
#include "agentlib/tool_output.h"

namespace {
using namespace olvenk;
using namespace olvenk::agentlib;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void infClass(std::string_view in) {
  std::string c = InfClass(in);
  // A class name is one trimmed value of a line.
  if (c.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  if (!c.empty() && (c.front() == ' ' || c.back() == ' ')) __builtin_trap();
}

void dismProgress(std::string_view in) {
  auto p = ParseDismProgress(in);
  if (!p) return;
  if (!std::isfinite(*p) || *p < 0) __builtin_trap();
  // A percentage is read only from text that has one.
  if (in.find('%') == std::string_view::npos) __builtin_trap();
}

void recoveryPassword(std::string_view in) {
  std::string pw = FindRecoveryPassword(in);
  if (pw.empty()) return;
  if (pw.size() != 55 || in.find(pw) == std::string_view::npos) __builtin_trap();
  for (std::size_t i = 0; i < pw.size(); ++i) {
    if (i % 7 == 6 ? pw[i] != '-' : !isDigit(pw[i])) __builtin_trap();
  }
}

void commandLine(std::string_view in) {
  std::size_t kept = 0;
  for (const auto& a : SplitCommandLine(in)) {
    // Quotes are removed; outside quotes a blank always separates arguments.
    if (a.find('"') != std::string::npos) __builtin_trap();
    if (in.find('"') == std::string_view::npos && a.find_first_of(" \t") != std::string::npos) __builtin_trap();
    kept += a.size();
  }
  if (kept > in.size()) __builtin_trap();
}

void tails(std::string_view in) {
  for (std::size_t n : {0u, 1u, 7u, 200u}) {
    std::string t = LastChars(in, n);
    if (t.size() > n || !in.ends_with(t)) __builtin_trap();
    // A cut tail never starts inside a UTF-8 character.
    if (in.size() > n && !t.empty() && (static_cast<unsigned char>(t[0]) & 0xC0) == 0x80) __builtin_trap();
  }
  (void)LastLines(in, 10);
}

void smbios(std::string_view in) {
  auto info = ParseSMBIOS(in);
  if (bool(info) != (in.size() >= 8)) __builtin_trap();
  if (!info) return;
  if (!info->uuid.empty() && info->uuid.size() != 36) __builtin_trap();
  if (info->chassisType < 0 || info->chassisType > 127) __builtin_trap();
  auto kind = ChassisKind(info->chassisType);
  if (kind != "laptop" && kind != "desktop" && kind != "other") __builtin_trap();
  auto m = ModelFields(*info);
  if (m.model != info->productName && m.model != info->version) __builtin_trap();
  if (m.sku != info->sku && m.sku != info->productName) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  infClass(in);
  dismProgress(in);
  recoveryPassword(in);
  commandLine(in);
  tails(in);
  smbios(in);
  return 0;
}
