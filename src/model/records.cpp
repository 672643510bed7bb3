// Small operations on records.
#include "model/app.h"
#include "model/deployment.h"
#include "model/driver.h"

namespace olvenk::model {

const AppVersion* App::Version(const std::string& id) const {
  for (const auto& v : Versions) {
    if (v.ID == id) return &v;
  }
  return nullptr;
}

const DriverVersion* DriverPack::Version(const std::string& id) const {
  for (const auto& v : Versions) {
    if (v.ID == id) return &v;
  }
  return nullptr;
}

bool Deployment::Active() const {
  return Status == "ready" || Status == "running" || Status == "waiting" || Status == "firstboot";
}

}  // namespace olvenk::model
