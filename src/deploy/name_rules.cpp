// Computer-name and naming-pattern checks.
#include "deploy/name_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"
#include "base/strings.h"
#include "deploy/detail/naming_tokens.h"
#include "deploy/limits.h"
#include "deploy/messages.h"

namespace olvenk::deploy {
namespace {

using detail::IsDigit;
using detail::IsNameChar;

// Predicts what becomes of a typed name or a naming pattern and words it as warnings; nothing is
// rejected or rewritten here. TypedNameWarnings looks at the actual characters. CheckNamingPattern
// walks the pattern once with ScanToken, adding up the longest result of each token while
// collecting literals and unknown tokens, and builds its warnings after the walk. The sample
// serial and model feed both SampleMachine and SampleMachineText, so values and wording agree.
constexpr std::string_view kDefaultPattern = "{CLIENT}-{SERIAL}";
constexpr std::string_view kSampleSerial = "5CG1234XYZ";
constexpr std::string_view kSampleModel = "EliteBook 840 G8";
constexpr std::string_view kSampleMAC = "00:1a:2b:3c:4d:5e";

// Each character of s that a name cannot hold, quoted once, in order: "\"_\" and \".\"".
std::string refusedChars(std::string_view s) {
  std::vector<std::string> seen;
  for (char c : s) {
    if (IsNameChar(c)) continue;
    std::string q = c == ' ' ? "spaces" : Quote(std::string(1, c));
    if (std::find(seen.begin(), seen.end(), q) == seen.end()) seen.push_back(q);
  }
  if (seen.size() <= 1) return seen.empty() ? "" : seen[0];
  std::string last = seen.back();
  seen.pop_back();
  return Join(seen, ", ") + " and " + last;
}

// Zero and negative numbers count as one digit; 1234 counts as 4.
std::size_t digits(std::int64_t n) { return n <= 0 ? 1 : fmt::formatted_size("{}", n); }

}  // namespace

std::vector<std::string> TypedNameWarnings(std::string_view typed) {
  std::string_view name = TrimSpace(typed);
  std::vector<std::string> out;
  if (name.empty()) return out;
  if (auto bad = refusedChars(name); !bad.empty()) out.push_back(fmt::format(fmt::runtime(msg::kPatternBadChars), bad));
  std::string kept;
  for (char c : name) {
    if (IsNameChar(c)) kept.push_back(c);
  }
  // The length is taken after refused characters are dropped, so 16 typed characters with one "_"
  // among them leave 15 and give no length warning.
  if (kept.size() > kComputerNameMax)
    out.push_back(fmt::format(fmt::runtime(msg::kNameTooLong), ToUpper(kept), kept.size()));
  if (!kept.empty() && (kept.front() == '-' || kept.back() == '-')) out.emplace_back(msg::kNameHyphenEnd);
  std::string_view core = Trim(kept, "-");
  // all_of is true for an empty range, so a name such as "---", with nothing left after trimming,
  // gets this warning as well as "-123-".
  if (std::all_of(core.begin(), core.end(), IsDigit)) out.emplace_back(msg::kNameDigitsOnly);
  return out;
}

PatternReport CheckNamingPattern(std::string_view pattern, std::string_view clientCode, std::int64_t sequence) {
  if (TrimSpace(pattern).empty()) pattern = kDefaultPattern;
  PatternReport r;
  std::size_t length = 0;
  std::string unbounded;  // the first token without a limit, as written
  std::string literal;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < pattern.size();) {
    detail::Token t = pattern[i] == '{' ? detail::ScanToken(pattern.substr(i)) : detail::Token{};
    // A "{" that starts no token is taken as a literal and the scan moves on by one character. In
    // "{AB" the brace is reported as refused, while A and B add 2 to the length.
    if (t.length == 0) {
      literal.push_back(pattern[i]);
      if (IsNameChar(pattern[i])) ++length;
      ++i;
      continue;
    }
    std::string written(pattern.substr(i, t.length));
    i += t.length;
    if (t.hashes > 0) {
      // The hashes set a minimum width: "{###}" counts 3 for sequence 7 but 4 for sequence 1234.
      length += std::max(t.hashes, digits(sequence));
    } else if (EqualFold(t.name, "CLIENT")) {
      std::size_t code = static_cast<std::size_t>(std::count_if(clientCode.begin(), clientCode.end(), IsNameChar));
      // The client code is known, so its real length counts: "ACME" gives 4 under {CLIENT:6} and 2
      // under {CLIENT:2}.
      length += t.keep > 0 ? std::min(t.keep, code) : code;
    } else if (EqualFold(t.name, "SERIAL") || EqualFold(t.name, "MODEL")) {
      if (t.keep > 0) {
        // The machine's value is not known here, so the full limit is counted as the worst case.
        length += t.keep;
      } else if (unbounded.empty()) {
        unbounded = written;
      }
    } else if (EqualFold(t.name, "MAC")) {
      length += 6;
    } else if (EqualFold(t.name, "TYPE")) {
      length += 2;
    } else if (EqualFold(t.name, "RAND")) {
      length += kRandToken;
    } else if (std::find(unknown.begin(), unknown.end(), written) == unknown.end()) {
      unknown.push_back(written);
    }
  }
  if (!unbounded.empty()) {
    // Swaps the closing brace for a limit, turning "{SERIAL}" into "{SERIAL:6}" in the
    // technician's own spelling.
    std::string limited = unbounded.substr(0, unbounded.size() - 1) + ":6}";
    r.warnings.push_back(fmt::format(fmt::runtime(msg::kPatternUnbounded), unbounded, limited));
  } else {
    // Set only without an unbounded token, as the sum would otherwise be too low.
    // "{CLIENT}-{SERIAL:6}" with code "ACME" gives 4 + 1 + 6 = 11.
    r.maxLength = length;
    if (length > kComputerNameMax) r.warnings.push_back(fmt::format(fmt::runtime(msg::kPatternTooLong), length));
  }
  if (auto bad = refusedChars(literal); !bad.empty()) {
    r.warnings.push_back(fmt::format(fmt::runtime(msg::kPatternBadChars), bad));
  }
  for (const auto& u : unknown) r.warnings.push_back(fmt::format(fmt::runtime(msg::kPatternUnknownToken), u));
  return r;
}

NameValues SampleMachine(std::string_view clientCode, std::int64_t sequence) {
  return NameValues{clientCode, kSampleSerial, kSampleModel, kSampleMAC, "laptop", sequence};
}

std::string SampleMachineText() { return fmt::format("HP {} laptop, serial {}", kSampleModel, kSampleSerial); }

}  // namespace olvenk::deploy
