// The usage text.
#include "cmd/olvenk/usage.h"

#include <fmt/core.h>

#include "base/version.h"
#include "config/bootstrap.h"

namespace olvenk::cmd {

// Holds the command table and builds the help text from it: UsageText prints the version heading,
// one line per row in table order, then a fixed list of options. The size 14 also stands in the
// header's declaration, so a new command changes both.
const CommandInfo kCommands[14] = {
    {"install", "Install OLVENK as a service that starts at boot (run as admin/root)"},
    {"uninstall", "Remove the OLVENK services (your data is kept)"},
    {"serve", "Run the server in this window (the service runs this)"},
    {"status", "Show whether the services are running"},
    {"start", "Start the services"},
    {"stop", "Stop the services"},
    {"restart", "Restart the server service"},
    {"doctor", "Check the installation; add --fix to repair what it can"},
    {"watchdog", "Run the watchdog (the watchdog service runs this)"},
    {"backup", "Write a backup of settings and data now"},
    {"restore", "Restore a backup: olvenk restore <file.zip>"},
    {"health", "Exit 0 if the server answers its health check (for Docker)"},
    {"url", "Print the address to open OLVENK in a browser"},
    {"version", "Print the version"},
};

std::string UsageText() {
  std::string out = fmt::format(
      "OLVENK {} \u2014 network imaging for MSPs\n\nUsage: olvenk <command> [options]\n\nCommands:\n", kVersion);
  // Names are padded to 13 columns; the longest, "uninstall", has 9 letters and leaves 4 spaces. A
  // name of 13 or more would touch its description.
  for (const auto& c : kCommands) out += fmt::format("  {:<13}{}\n", c.name, c.usage);
  out += "\nOptions:\n";
  // The default path is looked up on each call, so the text shows OLVENK_CONFIG's value when that
  // is set.
  out += fmt::format("  {:<18}{}\n", "--config <path>",
                     fmt::format("Config file (default {})", config::DefaultConfigPath()));
  out += fmt::format("  {:<18}{}\n", "--data <path>", "Data folder, used by install on first setup");
  out += fmt::format("  {:<18}{}\n", "--content <path>", "Content folder for ISOs, images, and installers (install)");
  out += fmt::format("  {:<18}{}\n", "--port <n>", "Web and boot port (install, default 80)");
  return out;
}

}  // namespace olvenk::cmd
