// Prepares a data folder for the agent benchmark: one client, a build on a ready image whose install
// file is a sparse file of the given size, and N waiting deployments, each with an agent token. The
// tokens are printed one per line. With 0 agents only the bandwidth setting changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/app.h"
#include "secret/box.h"
#include "store/ids.h"

using namespace olvenk;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: bench_agents_setup <data> <content> <agents> <install bytes> <bandwidth Mbps>\n";
    return 2;
  }
  config::Bootstrap boot{argv[1], argv[2], 18199, 0, "127.0.0.1"};
  int agents = std::stoi(argv[3]);
  auto size = static_cast<std::uintmax_t>(std::stoll(argv[4]));
  int mbps = std::stoi(argv[5]);
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto opened = core::App::Open(boot, opts);
  if (!opened) {
    std::cerr << opened.error().Message() << "\n";
    return 1;
  }
  auto& app = **opened;
  app.UpdateSettings([&](model::Settings& s) {
    s.SetupDone = true;
    s.BandwidthMbps = mbps;
  });
  if (agents == 0) {  // only the bandwidth changes
    app.Stop();
    return 0;
  }

  model::Image image;
  image.Name = "Windows 11 Pro";
  image.Dir = "bench-image";
  image.InstallFile = "sources/install.wim";
  image.InstallSize = static_cast<std::int64_t>(size);
  image.Status = model::ImageStatus::kReady;
  app.Images->Put(image);
  auto dir = std::filesystem::path(argv[2]) / "images" / image.Dir / "sources";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "install.wim"); }
  std::filesystem::resize_file(dir / "install.wim", size);

  model::Client client;
  client.Name = "Acme";
  client.Code = "ACME";
  app.Clients->Put(client);
  model::Build build;
  build.Name = "Standard";
  build.ClientID = client.ID;
  build.ImageID = image.ID;
  build.EditionIndex = 1;
  app.Builds->Put(build);

  for (int i = 0; i < agents; ++i) {
    model::Deployment d;
    d.Hardware.MAC = "52:54:00:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 90);
    d.Hardware.Serial = "SN" + std::to_string(i);
    d.Status = model::DeploymentStatus::kWaiting;
    d.ClientID = client.ID;
    d.BuildID = build.ID;
    std::string token = store::NewToken();
    d.TokenHash = secret::HashToken(token);
    app.Deployments->Put(d);
    std::cout << token << "\n";
  }
  app.Stop();
  return 0;
}
