// An App with its web server on a free loopback port, for black-box tests of the routes.
#pragma once

#include <memory>
#include <thread>

#include "api/routes/server.h"
#include "core/app.h"
#include "testing/app_fixture.h"
#include "testing/http_client.h"

namespace olvenk::testing {

struct ServerFixture : AppFixture {
  std::unique_ptr<api::Server> server;
  std::stop_source stop;
  std::string base;

  // Opens the App (HTTPS off unless httpsPort > 0) and starts the web server.
  void start(core::OpenOptions opts = {}, api::ServerOptions sopts = {}, int httpsPort = 0,
             const std::function<void(api::Server&)>& extraRoutes = {}) {
    boot.HTTPPort = FreePort();
    boot.HTTPSPort = httpsPort;
    boot.ListenAddr = "127.0.0.1";
    ASSERT_TRUE(open(opts));
    app->UpdateSettings([](model::Settings& s) {
      s.Internet = false;
      s.BootMode = "off";
      s.TFTP = false;
    });
    if (sopts.hostName.empty()) sopts.hostName = "olvenk-test";
    server = std::make_unique<api::Server>(*app, sopts);
    if (extraRoutes) extraRoutes(*server);
    server->Start(stop.get_token());
    base = "http://127.0.0.1:" + std::to_string(boot.HTTPPort);
    for (int i = 0; i < 200; ++i) {
      if (Get(base + "/api/health").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the server did not answer";
  }

  ~ServerFixture() {
    stop.request_stop();
    if (server) server->Shutdown();
    server.reset();
  }
};

}  // namespace olvenk::testing
