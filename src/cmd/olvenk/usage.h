// The usage text and the command table.
#pragma once

#include <string>

namespace olvenk::cmd {

struct CommandInfo {
  const char* name;
  const char* usage;
};

// The listed commands, in the order of the usage text.
extern const CommandInfo kCommands[14];

std::string UsageText();

}  // namespace olvenk::cmd
