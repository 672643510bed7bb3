// The copy of an image's boot.wim that starts the WinPE agent by itself, for machines that boot
// the image's own (signed) boot manager: no iPXE and no wimboot are there to inject the agent.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"
#include "model/image.h"

namespace olvenk::core {

class App;

// Where the copy lives in the image's folder, beside the boot.wim it was made from.
inline constexpr const char* kAgentBootWIMFile = "sources/boot-olvenk.wim";

// Digest of what the copy must carry now: winpeshl.ini, the carried WinPE agent and an
// olvenk.json with the server's current address and no boot token. Empty when the program
// carries no WinPE agent.
std::string AgentBootWIMCarries(App& app);

// Writes the image's copy (over an older one) from its extracted boot.wim and returns what the
// image record keeps of it; the record itself is not changed. Fails with "this server was built
// without the Windows agents", or the WIM editor's error (the old copy then stays).
Result<model::AgentBootWIM> WriteAgentBootWIM(App& app, const model::Image& image, std::stop_token stop = {});

// The "agent-boot-wim" job body: writes the copy of image imageID and records it. A failure is
// logged and leaves the record as it was.
Status AgentBootWimJob(App& app, const std::string& imageID, std::stop_token stop);

// The path of the image's copy when it is there and carries what it must now. Otherwise queues
// the job that writes it and fails with a message saying so: this is called while a machine asks
// for the file, and writing hundreds of megabytes cannot wait there. Reads no file.
Result<std::string> AgentBootWIMPath(App& app, const model::Image& image);

}  // namespace olvenk::core
