// The command line's options: one or two dashes, "=" values, parsing stops at the first argument
// that is not an option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olvenk::cmd {

struct Options {
  std::string config;
  std::string data;
  std::string content;
  std::int64_t port = 0;
  std::int64_t httpsPort = -1;
  bool fix = false;
  bool service = false;
  std::vector<std::string> args;  // what is left after the options
};

enum class ParseOutcome { kOk, kHelp, kError };

// Parses argv[2..] of a command. On Help the option list has been printed to standard error;
// on Error the parser's message and the list.
ParseOutcome ParseOptions(const std::string& command, const std::vector<std::string>& argv, Options& out);

}  // namespace olvenk::cmd
