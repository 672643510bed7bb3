// Clients and builds: saving (secrets sealed, cleared or kept), cloning a client with its builds,
// deletions guarded by what still uses the record, and the views the dashboard reads. Every
// change is audited and published here, whoever asks for it. They reach the application only
// through ClientsEnv (an App converts to it).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/clients/env.h"
#include "core/errors.h"
#include "model/build.h"
#include "model/client.h"
#include "model/views.h"

namespace olvenk::core {

// A client as sent for saving: its secrets in the clear (empty: keep the stored one) and
// whether to clear them.
struct ClientSave {
  model::Client client;
  bool clearLocalAdminPassword = false;
  bool clearDomainPassword = false;
  bool clearProductKey = false;
};

// Creates (id empty) or updates a client: name and code trimmed (a code made from the name when
// empty), the join type "domain" or "workgroup", the time zone one of Windows' own IDs, the
// default naming pattern; secrets sealed. Fails with kRefused, or the store's not-found error.
Result<model::PublicClient> SaveClient(const ClientsEnv& env, const std::string& id, ClientSave in,
                                       const std::string& actor);
// A copy of a client (named name, or "<name> (copy)") with a copy of each of its builds.
Result<model::PublicClient> CloneClient(const ClientsEnv& env, const std::string& id, const std::string& name,
                                        const std::string& code, const std::string& actor);
// Deletes a client with its builds and pre-stages; kInUse while machines are imaging for it.
Status DeleteClient(const ClientsEnv& env, const std::string& id, const std::string& actor);
// Every client sorted by name, and one.
std::vector<model::PublicClient> ClientViews(const ClientsEnv& env);
Result<model::PublicClient> ClientView(const ClientsEnv& env, const std::string& id);

// Creates (id empty) or updates a build: the name trimmed, its client, parent (same client or
// MSP-wide, no loop) and image checked. Fails with kRefused, or the store's not-found error.
Result<model::BuildView> SaveBuild(const ClientsEnv& env, const std::string& id, model::Build b,
                                   const std::string& actor);
// Deletes a build; kInUse while builds inherit from it or machines are imaging with it.
Status DeleteBuild(const ClientsEnv& env, const std::string& id, const std::string& actor);
// Every build with its resolved recipe, sorted by name, and one.
std::vector<model::BuildView> BuildViews(const ClientsEnv& env);
Result<model::BuildView> BuildViewOf(const ClientsEnv& env, const std::string& id);

}  // namespace olvenk::core
