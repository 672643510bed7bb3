// Base: the ID every stored record carries (its key in its collection).
#pragma once

#include <string>

namespace olvenk::model {

struct Base {
  std::string ID;
  const std::string& GetID() const { return ID; }
  void SetID(std::string id) { ID = std::move(id); }
  bool operator==(const Base&) const = default;
};

}  // namespace olvenk::model
