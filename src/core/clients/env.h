// What the client and build operations reach of the application: the records they read and
// change, the secret box, the audit trail, the event hub and the clock, and nothing else. An App
// converts to it, so a caller passes the application; a test can build one over its own store.
#pragma once

#include "model/app.h"
#include "model/build.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/image.h"
#include "model/prestage.h"
#include "model/system.h"
#include "store/collection.h"

namespace olvenk::platform {
class Clock;
}
namespace olvenk::secret {
class Box;
}

namespace olvenk::core {

class App;
class Hub;

struct ClientsEnv {
  // Not explicit: an App is the usual environment, passed where a ClientsEnv is taken.
  ClientsEnv(App& app);
  ClientsEnv(store::Collection<model::Client>& clients, store::Collection<model::Build>& builds,
             store::Collection<model::Prestage>& prestages, const store::Collection<model::Deployment>& deployments,
             const store::Collection<model::App>& apps, const store::Collection<model::Image>& images,
             store::Collection<model::AuditEntry>& audit, const secret::Box& secrets, Hub& events,
             const platform::Clock& clock)
      : Clients(clients),
        Builds(builds),
        Prestages(prestages),
        Deployments(deployments),
        Apps(apps),
        Images(images),
        Audit(audit),
        Secrets(secrets),
        Events(events),
        Clock(clock) {}

  store::Collection<model::Client>& Clients;
  store::Collection<model::Build>& Builds;
  // Pre-stages are removed with their client.
  store::Collection<model::Prestage>& Prestages;
  // Read only: what is imaging, what was deployed, what a build may name.
  const store::Collection<model::Deployment>& Deployments;
  const store::Collection<model::App>& Apps;
  const store::Collection<model::Image>& Images;
  store::Collection<model::AuditEntry>& Audit;
  const secret::Box& Secrets;
  Hub& Events;
  const platform::Clock& Clock;
};

}  // namespace olvenk::core
