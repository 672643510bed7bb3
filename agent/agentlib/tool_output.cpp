// Tool texts: the diskpart script and small scanners over DISM and manage-bde output and .inf files.
#include "agentlib/tool_output.h"

#include <charconv>

#include "base/error.h"
#include "agentlib/limits.h"
#include "base/strings.h"

namespace olvenk::agentlib {
namespace {

// Builds the text of one diskpart script, fills in a command template and picks facts out of tool
// output and .inf text. The functions keep no state between calls and work on text passed in,
// without running a tool or opening a file. A scanner that finds nothing returns an empty result,
// not an error. IsStorageClass judges a class name such as InfClass returns.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

// diskpart acts on the partition in focus, and creating one moves the focus to it. So format,
// assign, active and set must stay behind the create they belong to; moved, they would hit another
// partition.
std::string DiskpartScript(std::int64_t disk, bool uefi, const PartitionLetters& l) {
  auto assign = [](char letter) { return fmt::format("assign letter=\"{}\"", letter); };
  std::vector<std::string> lines = {fmt::format("select disk {}", disk), "clean"};
  if (uefi) {
    lines.insert(lines.end(), {"convert gpt", "create partition efi size=260", "format quick fs=fat32 label=\"System\"",
                               assign(l.system), "create partition msr size=16"});
  } else {
    lines.insert(lines.end(), {"convert mbr", "create partition primary size=500",
                               "format quick fs=ntfs label=\"System\"", assign(l.system), "active"});
  }
  // The Windows partition first takes all the space left; shrink then gives back at least
  // kRecoveryMB, which the next create uses for Recovery.
  lines.insert(lines.end(), {"create partition primary", fmt::format("shrink minimum={}", limits::kRecoveryMB),
                             "format quick fs=ntfs label=\"Windows\"", assign(l.windows), "create partition primary",
                             "format quick fs=ntfs label=\"Recovery\"", assign(l.recovery)});
  if (uefi) {
    lines.insert(lines.end(), {"set id=\"de94bba4-06d1-4d40-a16a-bfd50179d6ac\"", "gpt attributes=0x8000000000000001"});
  } else {
    lines.push_back("set id=27");
  }
  lines.push_back("exit");
  return Join(lines, "\n");
}

std::optional<double> ParseDismProgress(std::string_view s) {
  std::optional<double> last;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isDigit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    std::size_t end = std::string_view::npos;
    // A dot belongs to the number just when a digit follows: "12.5%" gives 12.5, while "12.%"
    // gives nothing.
    if (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1])) {
      std::size_t k = j + 1;
      while (k < s.size() && isDigit(s[k])) ++k;
      if (k < s.size() && s[k] == '%') end = k;
    }
    if (end == std::string_view::npos && j < s.size() && s[j] == '%') end = j;
    if (end == std::string_view::npos) {
      // Any later start inside this run of digits reaches the same end and fails the same way, so
      // the search goes on after the run ("1.2.3%" still finds "2.3%").
      i = j;
      continue;
    }
    double v = 0;
    std::from_chars(s.data() + i, s.data() + end, v);
    last = v;
    i = end + 1;
  }
  return last;
}

std::string InfClass(std::string_view inf) {
  std::string text;
  if (inf.size() >= 2 && (inf.substr(0, 2) == "\xFF\xFE" || inf.substr(0, 2) == "\xFE\xFF")) {
    // UTF-16: the keys and class names are ASCII, so the other characters need no decoding.
    const std::size_t low = inf[0] == '\xFF' ? 0 : 1;
    for (std::size_t i = 2; i + 1 < inf.size(); i += 2) {
      char c = inf[i + low], high = inf[i + 1 - low];
      // The '?' keeps a character such as U+013B, whose low byte is ';', from being taken for
      // syntax.
      text.push_back(high == 0 ? c : '?');
    }
  } else {
    // With the BOM left on, a first line "[Version]" would not start with '[' and the section
    // would be missed.
    text = std::string(inf.starts_with("\xEF\xBB\xBF") ? inf.substr(3) : inf);
  }
  bool inVersion = false;
  for (const auto& raw : Split(ReplaceAll(text, "\r", "\n"), "\n")) {
    std::string_view line = TrimSpace(std::string_view(raw).substr(0, raw.find(';')));
    if (line.starts_with('[')) {
      auto close = line.find(']');
      inVersion = close != std::string_view::npos && EqualFold(TrimSpace(line.substr(1, close - 1)), "Version");
      continue;
    }
    auto eq = line.find('=');
    if (!inVersion || eq == std::string_view::npos || !EqualFold(TrimSpace(line.substr(0, eq)), "Class")) continue;
    std::string_view value = TrimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(TrimSpace(value));
  }
  return "";
}

bool IsStorageClass(std::string_view infClass) {
  return EqualFold(infClass, "SCSIAdapter") || EqualFold(infClass, "HDC");
}

std::string ExpandExtract(std::string_view command, std::string_view file, std::string_view dest) {
  return ReplaceAll(ReplaceAll(command, "{file}", file), "{dest}", dest);
}

std::string FindRecoveryPassword(std::string_view s) {
  // Eight groups of six digits and seven dashes make 55 characters; the dashes sit at offsets 6,
  // 13 and so on to 48, where k % 7 is 6.
  constexpr std::size_t kLen = 8 * 6 + 7;
  for (std::size_t i = 0; i + kLen <= s.size(); ++i) {
    if (i > 0 && isWord(s[i - 1])) continue;
    bool ok = true;
    for (std::size_t k = 0; k < kLen && ok; ++k) ok = (k % 7 == 6) ? s[i + k] == '-' : isDigit(s[i + k]);
    if (!ok) continue;
    // Like the check before the match, this refuses a candidate inside a longer word, such as one
    // whose last group has seven digits.
    if (i + kLen < s.size() && isWord(s[i + kLen])) continue;
    return std::string(s.substr(i, kLen));
  }
  return "";
}

std::string LastLines(std::string_view text, std::size_t n) {
  std::vector<std::string> lines;
  for (auto& l : Split(ReplaceAll(text, "\r", ""), "\n")) lines.push_back(std::move(l));
  while (!lines.empty() && TrimSpace(lines.back()).empty()) lines.pop_back();
  // Blank lines at the end are already gone and do not use up n: "a\r\nb\r\n\r\n" with n = 1 gives
  // "b".
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return Join(lines, "\n");
}

std::string LastChars(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // n counts bytes, and the result can be shorter: "aé" is three bytes, so n = 1 starts inside "é"
  // and gives "".
  std::size_t start = text.size() - n;
  // Step past continuation bytes so that no character is cut in half.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return std::string(text.substr(start));
}

}  // namespace olvenk::agentlib
