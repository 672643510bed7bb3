// The route groups of the web server; each registers its handlers with the server's router.
#pragma once

namespace olvenk::api {

class Server;

void RegisterAuthRoutes(Server& s);
void RegisterBootRoutes(Server& s);
void RegisterAgentRoutes(Server& s);
void RegisterSystemRoutes(Server& s);

// The management API, one group per resource.
void RegisterClientRoutes(Server& s);      // clients and builds
void RegisterClientFormRoutes(Server& s);  // time zones and naming checks of the client forms
void RegisterDeploymentRoutes(Server& s);  // deployments and devices
void RegisterOverviewRoutes(Server& s);    // overview, search, live events
void RegisterReportRoutes(Server& s);      // deployment record page and CSV export
void RegisterSettingsRoutes(Server& s);    // settings, system, backups, log, audit
void RegisterImageRoutes(Server& s);       // images and ISOs
void RegisterPrestageRoutes(Server& s);    // pre-stages and batches
void RegisterAppRoutes(Server& s);         // applications and the starter catalog
void RegisterDriverRoutes(Server& s);      // driver packs and catalogs

}  // namespace olvenk::api
