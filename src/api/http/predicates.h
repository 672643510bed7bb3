// Request predicates of the request filter: host and origin checks, client networks, open paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk::http {

// The host part of "host:port" text. Text that does not split as host and port is returned
// with every leading "[" and trailing "]" removed: "[::1]:80" and "[::1]" both give "::1", a
// bare name gives itself.
std::string HostOnly(std::string_view hostPort);

// True when the Origin header names the same host as the Host header: one leading "https://",
// then one leading "http://", is removed, then HostOnly of both is compared ignoring case.
// Scheme and port do not count.
bool SameOrigin(std::string_view origin, std::string_view host);

// True when the Host header is one of this server's names: empty, any IP literal, "localhost",
// the machine's host name or its first label (any case), or one of serverNames (any case,
// surrounding blanks ignored).
bool AllowedHost(std::string_view host, std::string_view machineHostName, const std::vector<std::string>& serverNames);

// True when the client address ("ip:port" or a bare IP) is loopback, private (10/8, 172.16/12,
// 192.168/16, fc00::/7), link-local (169.254/16, fe80::/10), or inside one of adminNetworks
// (CIDR text, trimmed; entries that do not parse are skipped). An address that does not parse
// is refused. IPv4-mapped IPv6 addresses count as IPv4; an IPv6 zone ("%eth0") is ignored.
bool AllowedClient(std::string_view remoteAddr, const std::vector<std::string>& adminNetworks);

// True exactly for the API paths that need no sign-in: "/api/health", "/api/auth/login" and
// "/api/auth/status".
bool PublicAPI(std::string_view path);

// An IP address as 16 bytes (IPv4 as IPv4-mapped IPv6) and whether it was IPv4.
struct IPAddr {
  std::uint8_t bytes[16] = {};
  bool v4 = false;
};
// Parses an IPv4 or IPv6 literal (a zone suffix is dropped); nullopt otherwise.
std::optional<IPAddr> ParseIP(std::string_view text);
// True when ip lies inside the CIDR network text ("10.1.0.0/16", "2001:db8::/32"; host bits
// may be set). False when the text does not parse or the families differ.
bool InCIDR(const IPAddr& ip, std::string_view cidr);

}  // namespace olvenk::http
