// Small text helpers shared by every module (ASCII case, trimming, splitting, hex, percent-escapes).
#pragma once

#include <cstdint>
#include <optional>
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
// The bytes of hex pairs in either case; nothing for an odd length or a non-hex digit.
std::optional<std::string> HexDecode(std::string_view hex);
bool IsLowerHex(std::string_view s);
// "HP EliteBook 840 G8" for maker "HP" and that model: the maker and the model joined by a space,
// the maker left out when the model starts with its first word (ignoring case); either alone
// when the other is empty.
std::string MakerAndModel(std::string_view maker, std::string_view model);
// The value of one hex digit, -1 for anything else.
int HexValue(char c);
// Percent-decoding; nothing on a malformed escape. plusIsSpace reads "+" as a space (query text).
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace = false);
// Percent-encoding (upper-case hex) of every byte keep refuses; with keepEscapes a valid "%XX"
// already in s stays as it is.
std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char), bool keepEscapes = false);

}  // namespace olvenk
