// Views: records as the dashboard sees them, with their secrets left out and the names and counts
// it shows beside them. Each has a field list like the stored records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/client.h"
#include "model/deployment.h"

namespace olvenk::model {

// A client without its secrets: each stored secret only as a flag saying whether one is set; a
// secret variable's value left out.
struct PublicClient {
  Client Record;  // its passwords, product key and variables are not part of the view
  bool LocalAdminPasswordSet = false;
  bool DomainPasswordSet = false;
  bool ProductKeySet = false;
  std::vector<Variable> Variables;
  std::int64_t Deployed = 0;  // deployments made for this client
  std::int64_t Builds = 0;    // builds of this client
  bool operator==(const PublicClient&) const = default;
};

// A deployment without its tokens, password and recovery key, with the names of what it uses.
struct PublicDeployment {
  Deployment Record;  // its disk index, token hashes, administrator password and BitLocker key are not part of the view
  bool HasAdminPassword = false;
  bool HasBitLockerKey = false;
  std::string ClientName;  // the names are empty when the record they name is gone
  std::string ClientColor;
  std::string ClientCode;
  std::string BuildName;
  std::string DriverPackName;
  std::string Warning;  // e.g. another network card reports the same serial
  bool operator==(const PublicDeployment&) const = default;
};

}  // namespace olvenk::model
