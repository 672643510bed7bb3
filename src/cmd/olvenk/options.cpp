// Option parsing in the manner of Go's flag package.
#include "cmd/olvenk/options.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include <fmt/core.h>

#include "config/bootstrap.h"

namespace olvenk::cmd {
namespace {

// Parses a command's options from a table in which each Spec holds an option's help text and a
// setter that writes into the caller's Options. ParseOptions builds the table, walks the
// arguments, and leaves the rest in args. The same table feeds printDefaults, so a new option
// needs one entry to be both accepted and listed.
struct Spec {
  const char* name;
  bool isBool;
  const char* kind;  // shown in the option list
  std::string defaultText;
  const char* help;
  std::function<bool(const std::string&)> set;
};

// The whole text must be a number in range: "80x" is refused because parsing stops before the end.
// By then out already holds 80, so use out only when the result is true.
bool parseInt(const std::string& s, std::int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e;
}

bool parseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

void printDefaults(const std::string& command, const std::vector<Spec>& specs) {
  std::string out = fmt::format("Usage of {}:\n", command);
  for (const auto& s : specs) {
    out += fmt::format("  -{}", s.name);
    if (!s.isBool) out += fmt::format(" {}", s.kind);
    out += fmt::format("\n    \t{}", s.help);
    if (!s.defaultText.empty()) out += fmt::format(" (default {})", s.defaultText);
    out += "\n";
  }
  std::fputs(out.c_str(), stderr);
}

}  // namespace

ParseOutcome ParseOptions(const std::string& command, const std::vector<std::string>& argv, Options& o) {
  // Set before the table is built, since the help text copies it; a later -config changes o.config
  // but not the default that is shown.
  o.config = config::DefaultConfigPath();
  std::vector<Spec> specs = {
      {"config", false, "string", "\"" + o.config + "\"", "config file",
       [&](const std::string& v) {
         o.config = v;
         return true;
       }},
      {"content", false, "string", "", "content folder",
       [&](const std::string& v) {
         o.content = v;
         return true;
       }},
      {"data", false, "string", "", "data folder",
       [&](const std::string& v) {
         o.data = v;
         return true;
       }},
      {"fix", true, "", "", "repair problems", [&](const std::string& v) { return parseBool(v, o.fix); }},
      {"https-port", false, "int", "-1", "HTTPS port (0 turns HTTPS off)",
       [&](const std::string& v) { return parseInt(v, o.httpsPort); }},
      {"port", false, "int", "", "HTTP port", [&](const std::string& v) { return parseInt(v, o.port); }},
      {"service", true, "", "", "started by the service manager",
       [&](const std::string& v) { return parseBool(v, o.service); }},
  };
  auto fail = [&](const std::string& msg) {
    std::fputs((msg + "\n").c_str(), stderr);
    printDefaults(command, specs);
    return ParseOutcome::kError;
  };

  std::size_t i = 0;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-" counts as an ordinary argument. Options must come before the others: "a.zip
    // -config x" leaves all three in args and keeps the default config path.
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the options
      ++i;
      break;
    }
    std::string name = a.substr(dashes);
    // Refuses three dashes as well as a missing name: "---fix" leaves "-fix" here, and "-=1"
    // leaves "=1".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    // Splits at the first "=", so "-data=a=b" gives the value "a=b". hasValue keeps "-data=" apart
    // from "-data": the former sets an empty value and does not take the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      printDefaults(command, specs);
      return ParseOutcome::kHelp;
    }
    const Spec* spec = nullptr;
    for (const auto& s : specs) {
      if (name == s.name) spec = &s;
    }
    if (!spec) return fail("flag provided but not defined: -" + name);
    // A boolean takes a value only through "=": "-fix false" turns fix on and leaves "false" to
    // end the options.
    if (spec->isBool) {
      if (!hasValue) value = "true";
      if (!spec->set(value)) return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argv.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken even when it starts with a dash, which is what lets
      // "-https-port -1" work.
      value = argv[++i];
    }
    if (!spec->set(value)) return fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name));
  }
  o.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  return ParseOutcome::kOk;
}

}  // namespace olvenk::cmd
