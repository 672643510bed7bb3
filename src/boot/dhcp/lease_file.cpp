// The lease file's text form, and reading it with the ".bak" fallback.
#include "boot/dhcp/lease_file.h"

#include <charconv>
#include <optional>
#include <unordered_set>

#include <fmt/core.h>

#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"
#include "platform/files.h"

namespace olvenk::dhcp {
namespace {

// Turns leases into lines of text and back, and finds a readable saved copy. LoadLeaseFile gives
// the file, then its ".bak" copy, to DecodeLeases, which accepts a text only as a whole: one bad
// line rejects it and sends the loader on to the copy. SaveLeaseFile goes the other way, encoding
// everything and replacing the file in one step.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// What MACText writes: 1 to 16 lower-case hex pairs joined by ":".
bool isMACText(std::string_view s) {
  // n pairs take 3n - 1 characters, so size + 1 must be a multiple of 3 and at most 48. Six pairs
  // are 17 characters, and 18 passes; an empty text gives 1 and fails.
  if ((s.size() + 1) % 3 != 0 || s.size() + 1 > 3 * kMaxHardwareBytes) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2 ? s[i] != ':' : !isHex(s[i])) return false;
  }
  return true;
}

std::optional<Lease> parseLine(std::string_view line) {
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
  if (sp2 == line.npos) return std::nullopt;
  const std::string_view expires = line.substr(0, sp1), mac = line.substr(sp1 + 1, sp2 - sp1 - 1),
                         addr = line.substr(sp2 + 1);
  Lease l;
  auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), l.Expires);
  // from_chars stops at the first character that is no digit, so "17x" would pass as 17 without
  // the comparison of end. An empty or overflowing number sets ec.
  if (ec != std::errc() || end != expires.data() + expires.size() || !isMACText(mac)) return std::nullopt;
  auto ip = IPv4::Parse(addr);
  if (!ip) return std::nullopt;
  l.MAC = mac;
  l.IP = *ip;
  return l;
}

}  // namespace

std::string EncodeLeases(const std::vector<Lease>& leases) {
  std::string out = msg::kLeaseFileHeader;
  out += '\n';
  for (const auto& l : leases) out += fmt::format("{} {} {}\n", l.Expires, l.MAC, l.IP.String());
  return out;
}

Result<std::vector<Lease>> DecodeLeases(std::string_view text) {
  std::vector<Lease> out;
  std::unordered_set<std::string> macs;
  std::unordered_set<std::uint32_t> addrs;
  int n = 0;
  while (!text.empty()) {
    ++n;
    const auto nl = text.find('\n');
    if (nl == text.npos) return Fail(fmt::format(fmt::runtime(msg::kLeaseLine), n, msg::kLeaseCutOff));
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    auto l = parseLine(line);
    if (!l) return Fail(fmt::format(fmt::runtime(msg::kLeaseLine), n, msg::kNotALease));
    if (!macs.insert(l->MAC).second) {
      return Fail(fmt::format(fmt::runtime(msg::kLeaseLine), n, fmt::format(fmt::runtime(msg::kSecondLease), l->MAC)));
    }
    if (!addrs.insert(l->IP.v).second) {
      return Fail(
          fmt::format(fmt::runtime(msg::kLeaseLine), n, fmt::format(fmt::runtime(msg::kLeasedTwice), l->IP.String())));
    }
    out.push_back(std::move(*l));
  }
  return out;
}

Result<std::vector<Lease>> LoadLeaseFile(const std::string& path) {
  std::optional<Error> first;
  for (const std::string& p : {path, path + ".bak"}) {
    auto text = platform::ReadFile(p);
    if (!text) {
      // A missing file is not an error by itself. With both missing, first stays empty and the
      // result is an empty list; with only the copy present but damaged, the copy's error is
      // reported.
      if (!platform::IsNotExist(text.error()) && !first) first = text.error();
      continue;
    }
    auto leases = DecodeLeases(*text);
    if (leases) return leases;
    if (!first) first = Wrapf(leases.error(), "{}", p).error();
  }
  if (first) return Fail(*first);
  return std::vector<Lease>{};
}

Status SaveLeaseFile(const std::string& path, const std::vector<Lease>& leases) {
  return platform::WriteAtomic(path, EncodeLeases(leases), kLeaseFileMode);
}

}  // namespace olvenk::dhcp
