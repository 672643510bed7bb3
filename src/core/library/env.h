// What the application library's operations reach of the application: its records (and the
// builds and driver packs that refer to installers), the installer store, the job queue for
// downloads, the audit trail, the event hub, the log, the clock and the settings, and nothing
// else. An App converts to it, so a caller passes the application.
#pragma once

#include <functional>

#include "model/app.h"
#include "model/build.h"
#include "model/driver.h"
#include "model/settings.h"
#include "model/system.h"
#include "store/collection.h"

namespace olvenk::content {
class Store;
}
namespace olvenk::log {
class Logger;
}
namespace olvenk::platform {
class Clock;
}

namespace olvenk::core {

class App;
class Hub;
class JobRunner;

struct LibraryEnv {
  // Not explicit: an App is the usual environment, passed where a LibraryEnv is taken.
  LibraryEnv(App& app);

  store::Collection<model::App>& Apps;
  // Read only: the builds that install an application, the driver packs whose files share the store.
  const store::Collection<model::Build>& Builds;
  const store::Collection<model::DriverPack>& Drivers;
  content::Store& Content;
  JobRunner& Jobs;
  store::Collection<model::AuditEntry>& Audit;
  Hub& Events;
  log::Logger& Log;
  const platform::Clock& Clock;
  std::function<model::Settings()> Settings;
};

}  // namespace olvenk::core
