// What a list of deployments is narrowed to: the deployment list's filters, shared by the list
// and its CSV export so the file holds what the list shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "core/system/overview.h"

namespace olvenk::core {

class App;

struct DeploymentQuery {
  std::string status;  // "" every status, "active" the active ones, else that status exactly
  std::string client;  // a client ID; "" every client
  Time from, to;       // created at or after from and before to; the zero time leaves that end open
  std::string text;    // lower case; "" matches every deployment
};

// The query parameters "status", "client", "from", "to" (RFC 3339 times: the browser sends the
// technician's local day boundaries) and "q" (trimmed, lower-cased). Fails with a sentence
// naming a from or to value that is not such a time.
Result<DeploymentQuery> ReadDeploymentQuery(const std::function<std::string(std::string_view)>& param);

// Whether a deployment's key passes the status, client and date parts.
bool KeyMatches(const DeploymentQuery& q, const DeploymentKey& k);
// Whether the text occurs (ignoring case) in the computer name, serial number, MAC address,
// model, client name or build name.
bool TextMatches(const DeploymentQuery& q, const model::Deployment& d, std::string_view clientName,
                 std::string_view buildName);

}  // namespace olvenk::core
