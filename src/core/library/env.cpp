// The application as the library's operations see it.
#include "core/library/env.h"

#include "core/app.h"

namespace olvenk::core {

LibraryEnv::LibraryEnv(App& app)
    : Apps(*app.Apps),
      Builds(*app.Builds),
      Drivers(*app.Drivers),
      Content(app.Content),
      Jobs(app.JobsRunner()),
      Audit(*app.Audit),
      Events(*app.Events),
      Log(app.Log),
      Clock(app.Clock()),
      Settings([&app] { return app.Settings(); }) {}

}  // namespace olvenk::core
