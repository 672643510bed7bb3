// Downloading wimboot into the boot folder (the "wimboot" job), and the feed client of the
// application.
#pragma once

#include <string>

#include "base/error.h"
#include "updates/feed/client.h"

namespace olvenk::core {

class App;

// A feed client with the configured addresses and the access token opened from the settings.
feed::Client updateClient(App& app);
// Downloads the latest wimboot release through a temporary file, at most 16 MiB, refusing files
// under 10,000 bytes.
Status downloadWimboot(App& app, const std::string& jobID);

}  // namespace olvenk::core
