// The form of the outbound addresses in the bootstrap file.
#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/strings.h"
#include "config/bootstrap.h"

namespace olvenk::config {
namespace {

// "" when s is scheme://host[:port][/path]; else why not. Credentials and a path are allowed
// only where the caller says so; a query or fragment never.
std::string addressFault(std::string_view s, bool allowCredentials, bool allowPath) {
  std::string_view rest;
  if (HasPrefixFold(s, "https://")) {
    rest = s.substr(8);
  } else if (HasPrefixFold(s, "http://")) {
    rest = s.substr(7);
  } else {
    return "not an http:// or https:// address";
  }
  if (rest.find_first_of("?#") != std::string_view::npos) return "an address here takes no query or fragment";
  // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative and count as control characters.
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; })) {
    return "the address holds a space or a control character";
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(authority.size());
  // Credentials are cut off before the port is looked for, or the colon in "u:p@h:80" would be
  // taken for the port's.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!allowCredentials) return "an address here takes no user name or password";
    authority.remove_prefix(at + 1);
  }
  // A lone trailing slash counts as no path.
  if (!path.empty() && path != "/" && !allowPath) return "a proxy address takes no path";
  std::string_view host = authority, port;
  bool hasPort = false;
  // An IPv6 host holds colons itself, so its port is sought only after the bracket: "[::1]:8080"
  // gives host "[::1]" and port "8080".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return "the host is not closed by \"]\"";
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return "the host is followed by something that is not a port";
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty() || host == "[]") return "the address names no host";
  if (hasPort) {
    int n = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // from_chars stops at the first character that is no digit, so p must have reached the end:
    // "80a" is refused, and so are an empty port, "0" and "70000".
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || n < 1 || n > 65535) {
      return "the port is not a number from 1 to 65535";
    }
  }
  return "";
}

}  // namespace

Status CheckOutbound(const Outbound& o) {
  for (const auto& k : kOutboundKeys) {
    const std::string& v = o.*k.field;
    // An empty value means the key is not set, which is no fault.
    if (v.empty()) continue;
    std::string fault;
    // Base addresses may have a path but no credentials, the proxy the reverse; the value of any
    // other key is a file path.
    if (k.isBase) {
      fault = addressFault(v, false, true);
    } else if (std::string_view(k.key) == "proxy") {
      fault = addressFault(v, true, false);
    } else if (!v.starts_with('/')) {
      fault = "give the file's absolute path";
    }
    if (fault.empty()) continue;
    // A proxy address may hold a password: it is never repeated in a message.
    if (std::string_view(k.key) == "proxy") return Failf("outbound {}: {}", Quote(k.key), fault);
    return Failf("outbound {}: {}: {}", Quote(k.key), Quote(v), fault);
  }
  return {};
}

}  // namespace olvenk::config
