// The local health probe over libcurl, and the `health` command.
#include "cmd/olvenk/local_health.h"

#include <cstdio>
#include <mutex>

#include <boost/json.hpp>
#include <curl/curl.h>
#include <fmt/core.h>

#include "base/strings.h"

namespace olvenk::cmd {
namespace {

// Asks this machine's server for its health over plain HTTP and turns the reply into a
// HealthAnswer or an error. HealthUrl picks the address, and one libcurl transfer fills an
// Exchange through the two callbacks. Size, transport, status and JSON are judged afterwards, in
// that order. Health loads the bootstrap file, runs the probe and reduces the outcome to a line of
// text and an exit status.
constexpr long kTimeoutMs = 10'000;          // the probe's whole exchange
constexpr std::size_t kMaxAnswer = 1 << 20;  // bytes of the answer read; the health summary is small

struct Exchange {
  std::string body;
  bool tooLarge = false;
  std::string statusLine;
};

// libcurl delivers the body in pieces, so the limit is tested against the running total before
// appending; a body of exactly kMaxAnswer bytes still passes.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->body.size() + size * n > kMaxAnswer) {
    x->tooLarge = true;
    return 0;  // ends the transfer
  }
  x->body.append(data, size * n);
  return size * n;
}

// Called once per header line, without a terminating null. A later status line replaces an earlier
// one, so the final reply wins over an interim 1xx. "HTTP/1.1 503 Service Unavailable" is kept as
// "503 Service Unavailable".
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    x->statusLine = sp == std::string_view::npos ? "" : std::string(TrimSpace(line.substr(sp + 1)));
  }
  return size * n;
}

std::string valueText(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return boost::json::serialize(v);
}

}  // namespace

std::string HealthUrl(const config::Bootstrap& b) {
  std::string host = std::string(Trim(b.ListenAddr, "[]"));
  if (host.empty() || host == "0.0.0.0" || host == "::") {
    host = "127.0.0.1";
  } else if (Contains(host, ":")) {
    host = "[" + host + "]";
  }
  return fmt::format("http://{}:{}/api/health", host, b.HTTPPort);
}

Result<HealthAnswer> localHealth(const config::Bootstrap& b) {
  return localHealth(b, std::chrono::milliseconds(kTimeoutMs));
}

Result<HealthAnswer> localHealth(const config::Bootstrap& b, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string url = HealthUrl(b);
  CURL* c = curl_easy_init();
  if (!c) return Failf("GET {}: could not start a transfer", url);
  Exchange x;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl reads 0 as no time limit, so a caller must pass a positive time-out to stay bounded.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy from the environment must not answer for us
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "OLVENK");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(c);

  // Tested before rc because stopping in onBody also makes the transfer fail, and the generic
  // write error would hide the real reason.
  if (x.tooLarge) return Failf(fmt::runtime(msg::kHealthTooLarge), kMaxAnswer);
  if (rc != CURLE_OK) return Failf("GET {}: {}", url, errbuf[0] ? errbuf : curl_easy_strerror(rc));
  if (code != 200)
    return Failf(fmt::runtime(msg::kHealthStatus), x.statusLine.empty() ? std::to_string(code) : x.statusLine);

  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(x.body, ec);
  if (ec) return Failf(fmt::runtime(msg::kHealthNotJSON), ec.message());
  if (!v.is_object()) return Failf(fmt::runtime(msg::kHealthNotJSON), "the answer is not an object");
  const auto& obj = v.get_object();
  HealthAnswer a;
  a.version = obj.contains("version") ? valueText(obj.at("version")) : "unknown";
  // A missing "subsystems", or one that is not an object, leaves the list empty without failing
  // the probe.
  if (auto* subs = obj.if_contains("subsystems"); subs && subs->is_object()) {
    for (const auto& [k, state] : subs->get_object()) a.subsystems.emplace_back(std::string(k), valueText(state));
  }
  return a;
}

int Health(const Options& o) {
  auto boot = config::Load(o.config);
  Result<HealthAnswer> h = boot ? localHealth(*boot) : Result<HealthAnswer>(std::unexpected(boot.error()));
  if (!h) {
    std::fputs(fmt::format(fmt::runtime(msg::kUnhealthy), h.error().Message()).c_str(), stderr);
    return 1;
  }
  std::fputs(msg::kHealthy, stdout);
  return 0;
}

}  // namespace olvenk::cmd
