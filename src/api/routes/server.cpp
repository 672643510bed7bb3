// The web server: listeners, request filter, route table.
#include "api/routes/server.h"

#include <thread>

#include "api/http/json_reply.h"
#include "api/http/predicates.h"
#include "api/http/server.h"
#include "api/http/cert.h"
#include "api/routes/messages.h"
#include "api/routes/routes.h"
#include "base/ipv4.h"
#include "base/strings.h"
#include "base/sync.h"
#include "boot/ipxe/scripts.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "platform/net.h"
#include "webui/handler.h"

namespace olvenk::api {

namespace {

// Filters every request ahead of the router and keeps the HTTP and HTTPS listeners running. The
// constructor fills the route table; Start then gives each listener a thread running listenLoop,
// whose server passes requests through filter to the shared router. Shutdown sets a flag that the
// loops read, which tells a wanted end from a failure to retry. The destructor shuts down first
// and joins the threads after.
constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Paths matched here skip the host, admin network, header, origin and sign-in checks in filter, so
// a route added under these prefixes is reachable without a session.
bool openRoute(std::string_view path) {
  return path.starts_with("/boot/") || path.starts_with("/api/agent/") || path == "/api/health";
}

// The boot networks setting as a filter for the boot and agent routes (empty: everyone).
bool bootNetworkAllows(const std::vector<std::string>& nets, std::string_view remote) {
  bool any = false;
  for (const auto& n : nets) {
    std::string cidr(TrimSpace(n));
    if (!IPv4Net::Parse(cidr)) continue;
    any = true;
    auto ip = http::ParseIP(http::HostOnly(remote));
    if (ip && http::InCIDR(*ip, cidr)) return true;
  }
  return !any;
}

}  // namespace

std::string Server::ClientIP(const http::Request& r) { return http::HostOnly(r.RemoteAddr()); }

Server::Server(core::App& app, ServerOptions opts) : app_(app), opts_(std::move(opts)) {
  hostName_ = opts_.hostName.empty() ? platform::HostName() : opts_.hostName;
  routes();
}

Server::~Server() {
  Shutdown();
  // The threads read shutdown_, which is declared after loops_ and so would be destroyed before an
  // implicit join; they must end here.
  loops_.clear();  // joins
}

void Server::routes() {
  RegisterSystemRoutes(*this);
  RegisterAuthRoutes(*this);
  RegisterBootRoutes(*this);
  RegisterAgentRoutes(*this);
  RegisterClientRoutes(*this);
  RegisterClientFormRoutes(*this);
  RegisterDeploymentRoutes(*this);
  RegisterOverviewRoutes(*this);
  RegisterReportRoutes(*this);
  RegisterSettingsRoutes(*this);
  RegisterImageRoutes(*this);
  RegisterPrestageRoutes(*this);
  RegisterAppRoutes(*this);
  RegisterDriverRoutes(*this);
  mux_.Handle("/", webui::Handler(opts_.dashboard));
}

bool Server::authorized(http::Request& r) {
  // With no access password set, sign-in is off and every request passes.
  if (app_.Settings().AccessPassword.empty()) return true;
  auto cookie = r.Cookie("olvenk_session");
  if (!cookie) return false;
  return sessions_.Valid(*cookie, app_.Now());
}

http::Handler Server::Handler() {
  return [this](http::Request& r, http::ResponseWriter& w) { filter(r, w); };
}

void Server::filter(http::Request& r, http::ResponseWriter& w) {
  // Set before any check, so refusals carry these headers too.
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Referrer-Policy", "no-referrer");
  w.SetHeader("X-Frame-Options", "DENY");
  const std::string& path = r.Path();
  auto settings = app_.Settings();
  if (openRoute(path)) {
    // Machines outside the boot networks get nothing from the boot and agent routes.
    if (path != "/api/health" && !bootNetworkAllows(settings.BootNetworks, r.RemoteAddr())) {
      // iPXE runs a script only when it arrives with a success status, so the refusal is itself a
      // script sent with 200; other clients get a plain 403.
      if (path.starts_with("/boot/ipxe/")) {
        w.SetHeader("Content-Type", "text/plain; charset=utf-8");
        w.SetHeader("Cache-Control", "no-store");
        w.WriteHeader(200);
        IgnoreError(w.Write(ipxe::ErrorScript(core::ServerURL(app_), msg::kBootNetworkRefused)),
                    "the status is out already; a client that went away needs nothing more");
      } else {
        http::WriteErr(w, 403, msg::kBootNetworkRefused);
      }
      return;
    }
    mux_.Serve(r, w);
    return;
  }
  w.SetHeader("Content-Security-Policy", kCSP);
  if (!http::AllowedHost(r.Host(), hostName_, settings.ServerNames)) {
    http::WriteErr(w, 421, fmt::format(msg::kUnknownHost, http::HostOnly(r.Host())));
    return;
  }
  if (!http::AllowedClient(r.RemoteAddr(), settings.AdminNetworks)) {
    http::WriteErr(w, 403, msg::kPrivateOnly);
    return;
  }
  // GET and HEAD skip the header and origin checks, so a handler that changes anything must not be
  // registered under them. Browsers cannot add a custom header across sites without a preflight
  // request.
  if (path.starts_with("/api/") && r.Method() != "GET" && r.Method() != "HEAD") {
    if (r.HeaderValue("X-OLVENK") != "1") {
      http::WriteErr(w, 403, msg::kMissingHeader);
      return;
    }
    std::string origin = r.HeaderValue("Origin");
    // A request without an Origin passes, as clients other than browsers usually send none.
    if (!origin.empty() && !http::SameOrigin(origin, r.Host())) {
      http::WriteErr(w, 403, msg::kCrossOrigin);
      return;
    }
  }
  // Paths outside /api/ need no session, so the dashboard can load before anyone has signed in.
  if (path.starts_with("/api/") && !http::PublicAPI(path) && !authorized(r)) {
    http::WriteErr(w, 401, msg::kSignIn);
    return;
  }
  mux_.Serve(r, w);
}

// Call once: a second call would replace the servers while the first threads still use them.
void Server::Start(std::stop_token stop) {
  http::ServerOptions o;
  o.eventPing = opts_.eventPing;
  o.logger = app_.Log;
  // The filter itself takes only brief locks, so a route marked Inline runs inline whole.
  o.runsInline = [this](const http::Request& r) { return mux_.RunsFor(r.Method(), r.Path()) == http::Runs::kInline; };
  o.onPanic = [this](http::Request& r, http::ResponseWriter& w, const std::string& failure, const std::string& stack) {
    app_.Log.Error("panic on {} {}: {}\n{}", r.Method(), r.Path(), failure, stack);
    http::WriteErr(w, 500, msg::kPanic);
  };
  const auto& boot = app_.Boot;
  httpSrv_ = std::make_unique<http::Server>(Handler(), o);
  std::string httpAddr = fmt::format("{}:{}", boot.ListenAddr, boot.HTTPPort);
  // The thread outlives Start, so address and port are captured by value. The jthread's own token
  // is ignored; the loop obeys the caller's stop.
  loops_.emplace_back([this, stop, httpAddr, port = boot.HTTPPort](std::stop_token) {
    listenLoop(stop, *httpSrv_, "http", fmt::format("Web and boot server (port {})", port), httpAddr, false);
  });
  if (boot.HTTPSPort <= 0) return;
  std::vector<std::string> ips;
  for (const auto& l : core::LocalIPs()) ips.push_back(l.IP);
  auto cert = http::LoadOrCreateCert(boot.DataDir, hostName_, ips, app_.Now());
  // Without a certificate only HTTPS is given up, with no retry; the HTTP listener started above
  // keeps running.
  if (!cert) {
    app_.RegisterExternal("https", "Secure web server", "failed", cert.error().Message(), cert.error().SysErrno());
    return;
  }
  // Kept in members because listenLoop reads them again at each attempt; they must be set before
  // its thread starts.
  certPEM_ = cert->certPEM;
  keyPEM_ = cert->keyPEM;
  tlsSrv_ = std::make_unique<http::Server>(Handler(), o);
  std::string tlsAddr = fmt::format("{}:{}", boot.ListenAddr, boot.HTTPSPort);
  loops_.emplace_back([this, stop, tlsAddr, port = boot.HTTPSPort](std::stop_token) {
    listenLoop(stop, *tlsSrv_, "https", fmt::format("Secure web server (port {})", port), tlsAddr, true);
  });
}

void Server::listenLoop(std::stop_token stop, http::Server& srv, const std::string& key, std::string name,
                        const std::string& addr, bool tls) {
  auto delay = opts_.retryDelay;
  // Doubling from 2 s gives 4, 8, 16, 32 and 64 s; 64 is past the 60 s ceiling, so the wait stays
  // there.
  const auto ceiling = opts_.retryDelay * 30;  // doubles while below 60 s (for a 2 s start)
  while (!stop.stop_requested()) {
    // Reported before the call, which blocks while serving; a failed bind replaces it with
    // "failed" at once.
    app_.RegisterExternal(key, name, "running", "");
    Status st = tls ? srv.ListenAndServeTLS(addr, {certPEM_, keyPEM_}) : srv.ListenAndServe(addr);
    if (stop.stop_requested() || shutdown_ || (!st && st.error().Is(http::ErrServerClosed))) return;
    // A listener that ends without an error and without being asked to also counts as failed and
    // is retried.
    Error err = st ? Error("the listener stopped") : st.error();
    app_.RegisterExternal(key, name, "failed", err.Message(), err.SysErrno());
    app_.Log.Warn("{}: {} (retrying in {})", name, err.Message(), FormatDuration(delay));
    if (!SleepFor(stop, delay) || shutdown_) return;
    if (delay < ceiling) delay *= 2;
  }
}

void Server::Shutdown() {
  // The exchange lets only the first call do the work, so the destructor may follow an explicit
  // Shutdown.
  if (shutdown_.exchange(true)) return;
  // Both servers share the one 5-second grace: they shut down side by side.
  std::thread a([this] {
    if (httpSrv_) httpSrv_->Shutdown();
  });
  if (tlsSrv_) tlsSrv_->Shutdown();
  a.join();
}

}  // namespace olvenk::api
