// The deployment list's filters.
#include "core/deployments/deployment_query.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "core/deployments/messages.h"

namespace olvenk::core {

// Turns the list's query parameters into a filter and tests deployments against it, first by their
// key and then by text, with an empty filter letting everything through.
Result<DeploymentQuery> ReadDeploymentQuery(const std::function<std::string(std::string_view)>& param) {
  DeploymentQuery q;
  q.status = param("status");
  q.client = param("client");
  q.text = ToLower(TrimSpace(param("q")));
  for (auto [name, into] : {std::pair{"from", &q.from}, std::pair{"to", &q.to}}) {
    std::string v(TrimSpace(param(name)));
    // A blank time leaves its end at the zero time, which KeyMatches reads as open.
    if (v.empty()) continue;
    auto t = Time::Parse(v);
    if (!t) return Failf(msg::kBadQueryTime, name, Quote(v));
    *into = *t;
  }
  return q;
}

bool KeyMatches(const DeploymentQuery& q, const DeploymentKey& k) {
  if (!q.client.empty() && k.ClientID != q.client) return false;
  // "active" is answered by the key's flag, not by comparing status texts.
  if (!q.status.empty() && (q.status == "active" ? !k.Active : model::Text(k.Status) != q.status)) return false;
  if (!q.from.IsZero() && k.Created.Before(q.from)) return false;
  // The end is exclusive: a deployment created exactly at to is left out, so adjoining days do not
  // both list it.
  if (!q.to.IsZero() && !k.Created.Before(q.to)) return false;
  return true;
}

bool TextMatches(const DeploymentQuery& q, const model::Deployment& d, std::string_view clientName,
                 std::string_view buildName) {
  if (q.text.empty()) return true;
  for (std::string_view field :
       {std::string_view(d.ComputerName), std::string_view(d.Hardware.Serial), std::string_view(d.Hardware.MAC),
        std::string_view(d.Hardware.Model), clientName, buildName}) {
    if (ContainsFold(field, q.text)) return true;
  }
  return false;
}

}  // namespace olvenk::core
