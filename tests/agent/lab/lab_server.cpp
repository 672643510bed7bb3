// A server for the agents' wine test: the real App and web server on a free loopback port, with one
// client, one build and a ready image, and a machine that has network-booted. Usage:
//   agent_lab_server <folder> <install image bytes> <olvenk-firstboot.exe>
//                    [<app.msi> <product code> [<installer that hangs>]]
// The build installs the MSI (into "C:\Program Files\Lab Tool", a property with spaces) and,
// before it, the hanging installer with a time-out of one minute.
// writes <folder>/olvenk.json (what Windows PE would carry), <folder>/olvenk-own.json (what the
// image's own copy of boot.wim carries: no token) and <folder>/base, then serves until
// <folder>/stop appears. A file <folder>/vouch holding "<MAC> <address>" stands for that card's
// boot through the image's own boot manager (renamed to vouch.done once recorded). The record of
// the network-booted machine's deployment is kept in <folder>/deployment.json, that of the vouched
// card in <folder>/own.json.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "api/routes/server.h"
#include "base/io.h"
#include "core/app.h"
#include "core/boot/secure_boot.h"
#include "model/agent_protocol.h"
#include "model/json.h"
#include "testing/http_client.h"

using namespace olvenk;
namespace fs = std::filesystem;

namespace {

// Written whole and renamed into place: the test reads these files while the server runs.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream f(fs::path(p) += ".tmp", std::ios::binary | std::ios::trunc);
    f << s;
  }
  fs::rename(fs::path(p) += ".tmp", p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: agent_lab_server <folder> <install image bytes> <olvenk-firstboot.exe> "
                 "[<app.msi> <product code> [<installer that hangs>]]\n");
    return 2;
  }
  fs::path dir = argv[1];
  const std::int64_t size = std::stoll(argv[2]);
  config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), testing::FreePort(), 0, "127.0.0.1"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  std::ifstream exe(argv[3], std::ios::binary);
  static const std::vector<std::uint8_t> firstboot((std::istreambuf_iterator<char>(exe)),
                                                   std::istreambuf_iterator<char>());
  opts.agentFiles = {{"olvenk-firstboot.exe", firstboot}};
  auto opened = core::App::Open(boot, opts);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return 1;
  }
  auto& app = **opened;
  auto stored = [](const Status& st) {
    if (!st) std::fprintf(stderr, "store: %s\n", st.error().Message().c_str());
    return st.has_value();
  };
  app.UpdateSettings([](model::Settings& s) {
    s.Internet = false;
    s.BootMode = "off";
    s.TFTP = false;
  });
  {
    fs::path wim = dir / "content/images/imgdir/sources/install.wim";
    fs::create_directories(wim.parent_path());
    std::ofstream f(wim, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
      for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(left >> 12);
      f.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
    }
  }
  model::Image image;
  image.Name = "Windows 11";
  image.Status = model::ImageStatus::kReady;
  image.Dir = "imgdir";
  image.InstallFile = "sources/install.wim";
  image.InstallSize = size;
  image.Editions = {{1, "Windows 11 Pro", "Professional", "amd64", "10.0.22631", 1000, ""}};
  if (!stored(app.Images->Put(image))) return 1;
  model::Client client;
  client.Name = "Acme";
  client.NamingPattern = "ACME-{#}";
  if (!stored(app.Clients->Put(client))) return 1;
  model::Build build;
  build.Name = "Standard";
  build.ImageID = image.ID;
  build.EditionIndex = 1;
  build.Finish = "logon";
  // An application whose installer is the file at path, stored in the content store.
  auto addApp = [&](const char* path, model::App a) -> bool {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StringReader blob(bytes);
    auto put = app.Content.Put(blob, "", 0);
    if (!put) {
      std::fprintf(stderr, "store %s: %s\n", path, put.error().Message().c_str());
      return false;
    }
    a.Versions = {{"v1",
                   "1.0.0",
                   put->sha256,
                   fs::path(path).filename().string(),
                   static_cast<std::int64_t>(bytes.size()),
                   "upload",
                   "",
                   "",
                   {},
                   ""}};
    a.ProductionID = "v1";
    if (!stored(app.Apps->Put(a))) return false;
    build.Apps.push_back(a.ID);
    return true;
  };
  if (argc == 7) {
    model::App hung;
    hung.Name = "Hung Setup";
    hung.InstallerType = "exe";
    hung.SilentArgs = "/S";
    hung.TimeoutMinutes = 1;
    if (!addApp(argv[6], hung)) return 1;
  }
  if (argc >= 6) {
    model::App tool;
    tool.Name = "Lab Tool";
    tool.InstallerType = "msi";
    tool.SilentArgs = R"(INSTALLDIR="C:\Program Files\Lab Tool")";
    tool.Reboot = "after";
    tool.Detection = {"msi", argv[5], "", ""};
    if (!addApp(argv[4], tool)) return 1;
  }
  if (!stored(app.Builds->Put(build))) return 1;

  api::ServerOptions sopts;
  sopts.hostName = "olvenk-lab";
  api::Server server(app, sopts);
  std::stop_source stop;
  server.Start(stop.get_token());
  const std::string base = "http://127.0.0.1:" + std::to_string(boot.HTTPPort);
  for (int i = 0; i < 500 && testing::Get(base + "/api/health").status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  testing::Get(base + "/boot/ipxe/menu?mac=52-54-00-12-34-56&serial=SN42&manufacturer=QEMU&product=Lab");
  std::string token =
      testing::Between(testing::Get(base + "/boot/ipxe/winpe?mac=52-54-00-12-34-56").body, "olvenk.json?s=", " ");
  // The server names itself by its imaging address; the machine under wine reaches it on loopback.
  auto cfg = boost::json::parse(testing::Get(base + "/boot/agent/olvenk.json?s=" + token).body).as_object();
  cfg["server"] = base;
  write(dir / "olvenk.json", boost::json::serialize(cfg));
  write(dir / "olvenk-own.json", model::ToJSON(model::AgentConfig{base, "", ""}));
  write(dir / "base", base);
  std::string last, lastOwn, ownMAC;
  auto record = [&] {
    auto booted =
        app.Deployments->First([](const model::Deployment& d) { return d.Hardware.MAC == "52:54:00:12:34:56"; });
    std::string now = booted ? model::ToJSON(*booted) : "{}";
    if (now != last) write(dir / "deployment.json", now);
    last = now;
    if (ownMAC.empty()) return;
    auto own = app.Deployments->First([&](const model::Deployment& d) { return d.Hardware.MAC == ownMAC; });
    std::string nowOwn = own ? model::ToJSON(*own) : "{}";
    if (nowOwn != lastOwn) write(dir / "own.json", nowOwn);
    lastOwn = nowOwn;
  };
  while (!fs::exists(dir / "stop")) {
    if (std::ifstream vouch(dir / "vouch"); vouch) {
      std::string address;
      vouch >> ownMAC >> address;
      app.SecureBoot().LoaderOffered(ownMAC, app.Now());
      app.SecureBoot().BootWimServed(address, image.ID, app.Now());
      vouch.close();
      fs::rename(dir / "vouch", dir / "vouch.done");
    }
    record();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  record();
  stop.request_stop();
  server.Shutdown();
  return 0;
}
