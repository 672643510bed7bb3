// The program's entry: parses the command line, dispatches, prints errors, picks the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/version.h"
#include "cmd/olvenk/backup_commands.h"
#include "cmd/olvenk/commands.h"
#include "cmd/olvenk/doctor.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/options.h"
#include "cmd/olvenk/service_commands.h"
#include "cmd/olvenk/usage.h"
#include "cmd/olvenk/watchdog.h"

namespace {

using namespace olvenk;

// Turns a command line into one command call and an exit status: 0 for success, 1 for a command
// that failed, 2 for a command line that could not be understood. Options are parsed first, then
// the command name is compared with the known ones. Commands that return a Status go through
// finish, which prints the error; the others choose their exit status themselves.
int finish(const Status& st) {
  if (st) return 0;
  std::fputs(fmt::format("Error: {}\n", st.error().Message()).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(cmd::UsageText().c_str(), stdout);
    return 0;
  }
  const std::string command = args[0];
  cmd::Options opts;
  // Parsing comes before the command name is checked, so a bad option after an unknown command is
  // reported as an option error, and "--help" after a command ends here without running it.
  switch (cmd::ParseOptions(command, std::vector<std::string>(args.begin() + 1, args.end()), opts)) {
    case cmd::ParseOutcome::kOk: break;
    case cmd::ParseOutcome::kHelp: return 0;
    case cmd::ParseOutcome::kError: return 2;
  }

  if (command == "help" || command == "-h" || command == "--help") {
    std::fputs(cmd::UsageText().c_str(), stdout);
    return 0;
  }
  if (command == "version" || command == "-v" || command == "--version") {
    std::fputs(fmt::format("OLVENK {} (linux/amd64)\n", kVersion).c_str(), stdout);
    return 0;
  }
  if (command == "serve" || command == "run") return finish(cmd::Serve(opts));
  if (command == "url") return finish(cmd::Url(opts));
  if (command == "install") return finish(cmd::Install(opts));
  if (command == "uninstall") return finish(cmd::UninstallServices(opts));
  if (command == "status") return cmd::ServiceStatus(opts);
  if (command == "start") return finish(cmd::StartServices(opts));
  if (command == "stop") return finish(cmd::StopServices(opts));
  if (command == "restart") return finish(cmd::RestartServer(opts));
  if (command == "health") return cmd::Health(opts);
  if (command == "doctor" || command == "check") return cmd::doctor(opts.config, opts.fix);
  if (command == "watchdog") return finish(cmd::Watchdog(opts));
  if (command == "backup") return finish(cmd::backupCmd(opts.config));
  if (command == "restore") {
    // args[0] may be read only after this test; the missing file name counts as a failed command
    // and exits with 1, not 2.
    if (opts.args.empty()) return finish(Fail("give the backup file: olvenk restore <file.zip>"));
    return finish(cmd::restoreCmd(opts.config, opts.args[0]));
  }
  std::fputs(fmt::format("Unknown command {}. Run 'olvenk help'.\n", Quote(command)).c_str(), stderr);
  return 2;
}
