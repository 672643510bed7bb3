// The hosting service's default addresses and the fixed paths of the package repository on it.
#pragma once

#include <array>
#include <string_view>

namespace olvenk::feed {

// Base address of the hosting service's contents API (scheme and host, no trailing slash).
inline constexpr std::string_view kDefaultAPIBase = "https://api.github.com";
// Base address of the hosting service's raw files.
inline constexpr std::string_view kDefaultRawBase = "https://raw.githubusercontent.com";

// The manifests folder of the package repository, below each base address.
inline constexpr std::string_view kManifestsAPIPath = "/repos/microsoft/winget-pkgs/contents/manifests";
inline constexpr std::string_view kManifestsRawPath = "/microsoft/winget-pkgs/master/manifests";

// The hosts this module contacts by default (for the list of outbound hosts).
inline constexpr std::array<std::string_view, 2> kOutboundHosts = {"api.github.com", "raw.githubusercontent.com"};

}  // namespace olvenk::feed
