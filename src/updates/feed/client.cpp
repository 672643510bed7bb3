// The package feed client: repository requests, installer look-ups, probes, downloads, fetches.
#include "updates/feed/client.h"

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "updates/feed/detail/listing.h"
#include "updates/feed/detail/transfer.h"
#include "updates/feed/messages.h"
#include "updates/feed/package_id.h"
#include "updates/feed/versions.h"
#include "updates/yaml/parse_yaml.h"

namespace olvenk::feed {
namespace {

using detail::Request;
using detail::Transfer;

// Turns package IDs and links into HTTP exchanges, and the answers into version lists, installer
// candidates, probes and file contents. WingetLatest takes the sorted folders from WingetVersions
// and calls WingetInstaller on the newest until one yields a candidate. Repository requests go
// through get, which maps statuses to errors and adds the token for the API; ProbeURL, Download
// and Fetch start a Transfer themselves, without a token. The constructor fixes the addresses and
// the token decision, and the request methods are const.
std::string withoutSlash(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

// True for localhost, 127.x.y.z and [::1]: the token may go there over plain http (tests,
// a mirror on the same machine).
bool loopbackBase(std::string_view base) {
  auto scheme = base.find("://");
  if (scheme == std::string_view::npos) return false;
  auto host = base.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  if (EqualFold(host, "localhost")) return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Visible ASCII only, so the token cannot end the header line or start another one.
bool sendable(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Percent-encodes one path segment: folder names hold spaces and parentheses, and no name
// from a listing may add a "/" or a ".." step to the address.
std::string escapeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: "1.2 (x64)" becomes "1.2%20(x64)". A "%" is itself encoded, as "%25".
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
  return out;
}

bool success(long status) { return status >= 200 && status <= 299; }

// The name a Content-Disposition header gives, reduced to a plain file name; empty when it
// gives none that is usable.
std::string dispositionName(std::string_view cd) {
  auto at = cd.find("filename=");
  if (at == std::string_view::npos) return {};
  auto v = cd.substr(at + 9);
  if (v.starts_with('"')) {
    // The opening quote stays until Trim: "setup.exe"; size=1 is first cut to "setup.exe and then
    // becomes setup.exe. A ";" inside quotes does not end the name.
    auto close = v.find('"', 1);
    v = close == std::string_view::npos ? v : v.substr(0, close);
  } else {
    v = v.substr(0, v.find(';'));
  }
  v = Trim(v, "\"; ");
  if (auto slash = v.find_last_of("/\\"); slash != std::string_view::npos) v = v.substr(slash + 1);
  // Also true for an empty name; "." and ".." are refused because they name folders.
  if (v.find_first_not_of('.') == std::string_view::npos) return {};
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f) return {};
  }
  return std::string(v);
}

}  // namespace

std::string URLProbe::Fingerprint() const { return fmt::format("{}|{}|{}", ETag, LastModified, Length); }

Client::Client(ClientOptions opts)
    : apiBase_(withoutSlash(opts.apiBase) + std::string(kManifestsAPIPath)),
      rawBase_(withoutSlash(opts.rawBase) + std::string(kManifestsRawPath)),
      token_(std::move(opts.githubToken)),
      network_(std::move(opts.network)),
      timeout_(opts.timeout) {
  // https may carry the token to any host, other schemes only to a loopback one. Otherwise it is
  // withheld without an error and API requests go out anonymously.
  sendToken_ = !token_.empty() && (HasPrefixFold(opts.apiBase, "https://") || loopbackBase(opts.apiBase));
}

Result<std::string> Client::get(const Context& ctx, const std::string& url, Repo repo) const {
  Request req{"GET", url, {}, timeout_, network_};
  if (repo == Repo::kApi) {
    req.headers.emplace_back("Accept: application/vnd.github+json");
    if (sendToken_) {
      // Checked before the exchange starts, so an unusable token fails API requests without
      // contacting the host; raw-file requests do not reach this check.
      if (!sendable(token_)) return Fail(msg::kBadToken);
      req.headers.push_back("Authorization: Bearer " + token_);
    }
  }
  auto t = Transfer::Start(ctx, std::move(req));
  if (!t) return std::unexpected(t.error());
  long status = (*t)->HTTPStatus();
  if (status == 403 || status == 429) return Fail(msg::kRateLimit);
  // Carries the tag that WingetVersions turns into its own message and WingetInstaller takes as
  // the cue for the single-file manifest.
  if (status == 404) return Fail(Error::Tagged(kNotFound));
  if (!success(status)) return Failf(msg::kReturned, url, (*t)->StatusText());
  LimitReader capped(**t, kManifestCap);
  return ReadAll(capped);
}

Result<std::vector<std::string>> Client::WingetVersions(const Context& ctx, std::string_view id) const {
  if (!ValidWingetID(id)) return Failf(msg::kInvalidID, Quote(id));
  auto body = get(ctx, apiBase_ + "/" + manifestPath(id), Repo::kApi);
  if (!body) {
    if (body.error().Is(kNotFound)) return Fail(Error(fmt::format(msg::kPackageNotFound, id), 0, &kNotFound));
    return std::unexpected(body.error());
  }
  auto names = detail::VersionFolders(*body);
  if (!names) return Failf(msg::kUnexpectedListing, id);
  if (names->empty()) return Failf(msg::kNoVersions, id);
  // Merge sort: stays within bounds whatever the folder names do to the order.
  std::stable_sort(names->begin(), names->end(),
                   [](const std::string& a, const std::string& b) { return CompareVersions(a, b) > 0; });
  return names;
}

Result<Candidate> Client::WingetLatest(const Context& ctx, std::string_view id, std::string_view arch) const {
  auto versions = WingetVersions(ctx, id);
  if (!versions) return std::unexpected(versions.error());
  // WingetVersions fails rather than return an empty list, so an attempt has set this before it is
  // returned.
  Error last;
  for (std::size_t i = 0; i < versions->size() && i < kTriedVersions; ++i) {
    auto c = WingetInstaller(ctx, id, (*versions)[i], arch);
    if (c) return c;
    last = c.error();
    // Once the context has ended, further attempts would fail too, so the error just obtained is
    // returned.
    if (ctx.Canceled() || ctx.Expired()) break;
  }
  return Fail(last);
}

Result<Candidate> Client::WingetInstaller(const Context& ctx, std::string_view id, std::string_view version,
                                          std::string_view arch) const {
  if (!ValidWingetID(id)) return Failf(msg::kInvalidID, Quote(id));
  // The version can come from the listing, so it is escaped; the ID has passed ValidWingetID and
  // also begins each file name.
  std::string base = rawBase_ + "/" + manifestPath(id) + "/" + escapeSegment(version) + "/" + std::string(id);
  auto text = get(ctx, base + ".installer.yaml", Repo::kRaw);
  // Only a missing installer manifest leads to the single-file one; a rate limit or transport
  // error is returned as it is.
  if (!text && text.error().Is(kNotFound)) text = get(ctx, base + ".yaml", Repo::kRaw);
  if (!text) return std::unexpected(text.error());
  auto c = PickInstaller(yaml::ParseYAML(*text), arch);
  if (!c) return c;
  if (c->Version.empty()) c->Version = std::string(version);
  // The locale manifest is optional: a failure here, even a cancellation, still leaves the picked
  // candidate as the result.
  if (auto locale = get(ctx, base + ".locale.en-US.yaml", Repo::kRaw)) {
    auto l = yaml::ParseYAML(*locale);
    c->Publisher = std::string(l.StringAt("Publisher"));
    c->Name = std::string(l.StringAt("PackageName"));
  }
  return c;
}

Result<URLProbe> Client::ProbeURL(const Context& ctx, std::string_view link) const {
  auto t = Transfer::Start(ctx, Request{"HEAD", std::string(link), {}, timeout_, network_});
  if (!t) return std::unexpected(t.error());
  if (!success((*t)->HTTPStatus())) return Failf(msg::kReturned, link, (*t)->StatusText());
  URLProbe p;
  p.ETag = (*t)->Header("ETag");
  p.LastModified = (*t)->Header("Last-Modified");
  std::string length = (*t)->Header("Content-Length");
  std::int64_t n = -1;
  // The whole text must be a non-negative number that fits 64 bits: an absent header, "12x", "-5"
  // and an overflowing value give -1.
  if (auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      ec != std::errc() || end != length.data() + length.size() || n < 0) {
    n = -1;
  }
  p.Length = n;
  p.FileName = fileNameFromURL((*t)->EffectiveUrl(), "exe");
  if (auto name = dispositionName((*t)->Header("Content-Disposition")); !name.empty()) p.FileName = name;
  return p;
}

Status Client::Download(const Context& ctx, std::string_view link, const Consumer& consume) const {
  auto t = Transfer::Start(ctx, Request{"GET", std::string(link), {}, std::chrono::milliseconds(0), network_});
  if (!t) return std::unexpected(t.error());
  if (!success((*t)->HTTPStatus())) return Failf(msg::kDownloadReturned, link, (*t)->StatusText());
  // The transfer receives as consume reads, so a slow consumer slows the download, and t must live
  // until consume returns.
  return consume(**t);
}

Result<std::string> Client::Fetch(const Context& ctx, std::string_view link) const {
  auto t = Transfer::Start(ctx, Request{"GET", std::string(link), {}, kFetchTimeout, network_});
  if (!t) return std::unexpected(t.error());
  if (!success((*t)->HTTPStatus())) return Failf(msg::kReturned, link, (*t)->StatusText());
  // The extra byte tells a full file from an oversized one: 268435456 bytes pass, while 268435457
  // are read and refused.
  LimitReader capped(**t, kFetchCap + 1);
  auto body = ReadAll(capped);
  if (!body) return body;
  if (body->size() > kFetchCap) return Failf(msg::kTooLarge, link, kFetchCap);
  return body;
}

}  // namespace olvenk::feed
