// Small text helpers shared by every module (ASCII case, trimming, splitting, hex).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk {

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefixFold(std::string_view s, std::string_view prefix);
std::string_view TrimSpace(std::string_view s);
std::string_view Trim(std::string_view s, std::string_view cutset);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
bool Contains(std::string_view s, std::string_view part);
bool ContainsFold(std::string_view s, std::string_view part);
std::string HexEncode(std::string_view bytes);
bool IsLowerHex(std::string_view s);

}  // namespace olvenk
