// Tool texts: the diskpart script and small scanners over diskpart, DISM and manage-bde output.
#include "agentlib/tool_output.h"

#include <charconv>

#include "base/error.h"
#include "base/strings.h"

namespace olvenk::agentlib {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A small cursor over one line for the fixed shapes below.
struct Scan {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i >= s.size(); }
  std::size_t spaces() {
    std::size_t n = 0;
    while (!end() && isSpace(s[i])) ++i, ++n;
    return n;
  }
  std::string_view digits() {
    std::size_t start = i;
    while (!end() && isDigit(s[i])) ++i;
    return s.substr(start, i - start);
  }
  std::string_view token() {
    std::size_t start = i;
    while (!end() && !isSpace(s[i])) ++i;
    return s.substr(start, i - start);
  }
  bool word(std::string_view w) {
    if (s.size() - i < w.size() || !EqualFold(s.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  }
};

std::optional<ListedDisk> listedDisk(std::string_view line) {
  Scan sc{line};
  sc.spaces();
  if (!sc.end() && sc.s[sc.i] == '*') ++sc.i;
  sc.spaces();
  if (!sc.word("Disk") || sc.spaces() == 0) return std::nullopt;
  auto number = sc.digits();
  if (number.empty() || number.size() > 9 || sc.spaces() == 0) return std::nullopt;
  if (sc.token().empty() || sc.spaces() == 0) return std::nullopt;
  auto size = sc.digits();
  if (size.empty() || size.size() > 12 || sc.spaces() == 0) return std::nullopt;
  ListedDisk d;
  std::from_chars(number.data(), number.data() + number.size(), d.number);
  std::int64_t n = 0;
  std::from_chars(size.data(), size.data() + size.size(), n);
  if (sc.word("GB")) {
    d.sizeGB = n;
  } else if (sc.word("TB")) {
    d.sizeGB = n * 1024;
  } else if (!sc.word("MB") && !sc.word("KB")) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

std::string DiskpartScript(std::int64_t disk, bool uefi) {
  std::vector<std::string> lines = {fmt::format("select disk {}", disk), "clean"};
  if (uefi) {
    lines.insert(lines.end(), {"convert gpt", "create partition efi size=260", "format quick fs=fat32 label=\"System\"",
                               "assign letter=\"S\"", "create partition msr size=16", "create partition primary",
                               "format quick fs=ntfs label=\"Windows\"", "assign letter=\"W\"", "exit"});
  } else {
    lines.insert(lines.end(), {"convert mbr", "create partition primary size=500", "format quick fs=ntfs label=\"System\"",
                               "assign letter=\"S\"", "active", "create partition primary",
                               "format quick fs=ntfs label=\"Windows\"", "assign letter=\"W\"", "exit"});
  }
  return Join(lines, "\n");
}

std::vector<ListedDisk> ParseListDisk(std::string_view output) {
  std::vector<ListedDisk> out;
  for (const auto& line : Split(output, "\n")) {
    if (auto d = listedDisk(line)) out.push_back(*d);
  }
  return out;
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

std::string ExpandExtract(std::string_view command, std::string_view file, std::string_view dest) {
  return ReplaceAll(ReplaceAll(command, "{file}", file), "{dest}", dest);
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool inQuote = false, have = false;
  for (char c : text) {
    if (c == '"') {
      inQuote = !inQuote;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuote) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

std::string FindRecoveryPassword(std::string_view s) {
  constexpr std::size_t kLen = 8 * 6 + 7;
  for (std::size_t i = 0; i + kLen <= s.size(); ++i) {
    if (i > 0 && isWord(s[i - 1])) continue;
    bool ok = true;
    for (std::size_t k = 0; k < kLen && ok; ++k) ok = (k % 7 == 6) ? s[i + k] == '-' : isDigit(s[i + k]);
    if (!ok) continue;
    if (i + kLen < s.size() && isWord(s[i + kLen])) continue;
    return std::string(s.substr(i, kLen));
  }
  return "";
}

std::string LastLines(std::string_view text, std::size_t n) {
  std::vector<std::string> lines;
  for (auto& l : Split(ReplaceAll(text, "\r", ""), "\n")) lines.push_back(std::move(l));
  while (!lines.empty() && TrimSpace(lines.back()).empty()) lines.pop_back();
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return Join(lines, "\n");
}

std::string LastChars(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::size_t start = text.size() - n;
  // Step past continuation bytes so that no character is cut in half.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return std::string(text.substr(start));
}

}  // namespace olvenk::agentlib
