// The application as the client and build operations see it.
#include "core/clients/env.h"

#include "core/app.h"

namespace olvenk::core {

ClientsEnv::ClientsEnv(App& app)
    : ClientsEnv(*app.Clients, *app.Builds, *app.Prestages, *app.Deployments, *app.Apps, *app.Images, *app.Audit,
                 app.Secrets, *app.Events, app.Clock()) {}

}  // namespace olvenk::core
