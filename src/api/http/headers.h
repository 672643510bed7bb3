// Headers: an ordered list of HTTP header fields with case-insensitive names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvenk::http {

class Headers {
 public:
  // The first value of name (any case), or empty when absent.
  std::string Get(std::string_view name) const;
  // The first value, or nullopt when the field is absent (tells "absent" from "empty").
  std::optional<std::string> Find(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of name with one field.
  void Set(std::string_view name, std::string_view value);
  // Appends a field (Set-Cookie and other repeated fields).
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  void Clear() { fields_.clear(); }

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace olvenk::http
