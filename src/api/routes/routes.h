// The route groups of the web server; each registers its handlers with the server's router.
#pragma once

namespace olvenk::api {

class Server;

void registerAuthRoutes(Server& s);
void registerBootRoutes(Server& s);
void registerAgentRoutes(Server& s);
void registerSystemRoutes(Server& s);

// The management API, one group per resource.
void registerClientRoutes(Server& s);      // clients and builds
void registerClientFormRoutes(Server& s);  // time zones and naming checks of the client forms
void registerDeploymentRoutes(Server& s);  // deployments and devices
void registerOverviewRoutes(Server& s);    // overview, search, live events
void registerReportRoutes(Server& s);      // deployment record page and CSV export
void registerSettingsRoutes(Server& s);    // settings, system, backups, log, audit
void registerImageRoutes(Server& s);       // images and ISOs
void registerPrestageRoutes(Server& s);    // pre-stages and batches
void registerAppRoutes(Server& s);         // applications and the starter catalog
void registerDriverRoutes(Server& s);      // driver packs and catalogs

}  // namespace olvenk::api
