// Client: the package feed client (manifest repository, link probes, downloads and fetches).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "updates/feed/context.h"
#include "updates/feed/errors.h"
#include "updates/feed/hosts.h"
#include "updates/feed/installer.h"
#include "updates/feed/limits.h"
#include "updates/feed/network.h"

namespace olvenk::feed {

struct ClientOptions {
  // Scheme and host (and port) of the hosting service's contents API and raw files; the
  // repository paths below them are fixed. A trailing "/" is ignored.
  std::string apiBase = std::string(kDefaultAPIBase);
  std::string rawBase = std::string(kDefaultRawBase);
  // Access token for the contents API; may be empty. It is sent only to the API base, and
  // only over https or to a loopback host; it is never logged or put in a message.
  std::string githubToken;
  // Whole-request time-out of repository requests and probes.
  std::chrono::milliseconds timeout = kRequestTimeout;
  // The proxy and extra CAs of every request.
  Network network;
};

// The answer to a probe of a link.
struct URLProbe {
  std::string ETag;          // header text; empty when absent
  std::string LastModified;  // header text; empty when absent
  std::int64_t Length = -1;  // content length; -1 when unknown
  std::string FileName;      // from Content-Disposition, else from the final address
  // "<etag>|<last-modified>|<length>": changes when the file behind the link changes.
  std::string Fingerprint() const;
  bool operator==(const URLProbe&) const = default;
};

// Reads a download's body; its error becomes the result of Download.
using Consumer = std::function<Status(Reader& body)>;

// Every request carries the user agent "OLVENK", follows up to 10 redirects over http and
// https only, and honours the context: a stop request ends it at once with an error tagged
// kCanceled, a passed deadline with one tagged kDeadlineExceeded. A Client holds no mutable
// state and serves concurrent calls.
class Client {
 public:
  explicit Client(ClientOptions opts = {});

  // The contents API and raw-file addresses of the repository's manifests folder.
  const std::string& APIBase() const { return apiBase_; }
  const std::string& RawBase() const { return rawBase_; }

  // The version folders of a package, newest first (CompareVersions). Fails with
  // "%q is not a valid winget package ID" (no request is made), "winget package %s was not
  // found" (tagged kNotFound), "unexpected response listing %s", "no versions published for
  // %s", the rate-limit message on 403 and 429, or "<address> returned <status>".
  Result<std::vector<std::string>> WingetVersions(const Context& ctx, std::string_view id) const;

  // The installer of the newest version that has a suitable one, trying at most the three
  // newest; the last failure when none has. Stops at once when the context ends.
  Result<Candidate> WingetLatest(const Context& ctx, std::string_view id, std::string_view arch) const;

  // The installer of one version: the installer manifest, or the single-file manifest when
  // that is not found, read and picked with PickInstaller; Publisher and Name from the en-US
  // locale manifest when it can be read. A candidate without a version takes the folder's.
  Result<Candidate> WingetInstaller(const Context& ctx, std::string_view id, std::string_view version,
                                    std::string_view arch) const;

  // HEAD of a link (redirects followed). Fails on transport errors and with
  // "<link> returned <status>" outside 2xx. FileName is outside input: callers make it safe.
  Result<URLProbe> ProbeURL(const Context& ctx, std::string_view link) const;

  // GET of a link streamed to consume, with no time-out but the context's. Fails with
  // "download <link> returned <status>" outside 2xx (consume is not called); otherwise the
  // result is consume's. The body is closed when consume returns, read to its end or not.
  Status Download(const Context& ctx, std::string_view link, const Consumer& consume) const;

  // GET of a whole file, within 300 seconds. Fails with "<link> returned <status>" outside
  // 2xx and with "<link> is larger than 268435456 bytes" past the cap (never a cut file).
  Result<std::string> Fetch(const Context& ctx, std::string_view link) const;

 private:
  enum class Repo { kApi, kRaw };
  // A repository request: the body (at most 8 MiB; the rest is not read), or the errors of
  // the status table (rate limit, not found, "<address> returned <status>").
  Result<std::string> get(const Context& ctx, const std::string& url, Repo repo) const;

  std::string apiBase_, rawBase_;
  std::string token_;
  bool sendToken_ = false;
  Network network_;
  std::chrono::milliseconds timeout_;
};

}  // namespace olvenk::feed
