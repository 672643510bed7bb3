// Client: a customer of the operator, with its naming, locale, join and secret settings.
#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

struct Variable {
  std::string Name;
  std::string Value;  // sealed when Secret
  bool Secret = false;
  bool IsSet = false;  // answers only: a secret value is stored
  bool operator==(const Variable&) const = default;
};

struct Client : Base {
  std::string Name;
  std::string Code;
  std::string Color;
  std::string Notes;
  std::string NamingPattern;
  std::int64_t NextSequence = 0;
  std::string TimeZone;
  std::string Locale;
  std::string Keyboard;
  std::string Organization;
  std::string LocalAdmin;
  std::string LocalAdminPassword;  // sealed
  bool RandomizeAdmin = false;
  std::string JoinType;
  std::string Workgroup;
  std::string Domain;
  std::string DomainOU;
  std::string DomainUser;
  std::string DomainPassword;  // sealed
  std::string ProductKey;      // sealed
  std::vector<Variable> Variables;
  bool Archived = false;
  Time Created;
  Time Updated;
  bool operator==(const Client&) const = default;
};

}  // namespace olvenk::model
