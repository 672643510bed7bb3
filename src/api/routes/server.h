// Server: the web server of the application — listeners with their retry loops, the request
// filter, the route table, sign-in sessions.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/auth/sessions.h"
#include "api/auth/throttle.h"
#include "api/http/handler.h"
#include "api/http/router.h"
#include "base/error.h"

namespace olvenk::core {
class App;
}
namespace olvenk::http {
class Server;
}

namespace olvenk::api {

struct ServerOptions {
  // The dashboard's "dist" files (name, bytes); empty for a build without the dashboard.
  std::vector<std::pair<std::string, std::string_view>> dashboard;
  // Interval of ": ping" on event streams (shortened by tests).
  std::chrono::milliseconds eventPing{25000};
  // First retry delay of a failed listener (2 s; shortened by tests).
  std::chrono::milliseconds retryDelay{2000};
  // The machine's host name (the system's when empty).
  std::string hostName;
};

class Server {
 public:
  // Registers every route; opens nothing.
  Server(core::App& app, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners (HTTP, then HTTPS when its port is above 0) in their own threads and
  // returns; each retries with a growing delay until stop is requested.
  void Start(std::stop_token stop);
  // Shuts both servers down under one 5-second grace.
  void Shutdown();
  // The request filter around the router.
  http::Handler Handler();

  core::App& App() { return app_; }
  http::Router& Mux() { return mux_; }
  auth::Sessions& SessionTable() { return sessions_; }
  auth::Throttle& Attempts() { return attempts_; }
  const ServerOptions& Options() const { return opts_; }
  // Whether the request may pass the sign-in gate.
  bool authorized(http::Request& r);
  // The client's IP text (the host part of the remote address).
  static std::string ClientIP(const http::Request& r);

 private:
  void routes();
  void filter(http::Request& r, http::ResponseWriter& w);
  void listenLoop(std::stop_token stop, http::Server& srv, const std::string& key, std::string name,
                  const std::string& addr, bool tls);

  core::App& app_;
  ServerOptions opts_;
  http::Router mux_;
  auth::Sessions sessions_;
  auth::Throttle attempts_;
  std::string hostName_;
  std::unique_ptr<http::Server> httpSrv_, tlsSrv_;
  std::string certPEM_, keyPEM_;
  std::vector<std::jthread> loops_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace olvenk::api
