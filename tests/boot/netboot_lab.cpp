// Prepares an installation for the network-boot test in QEMU: full DHCP on the test bridge, a short
// menu time-out, a ready Windows image with small stand-in boot files, a stand-in for wimboot, a
// client and build, pre-stages by serial, and machines whose deployment is done. With
// "secureboot=<loader>" the Secure Boot path is on and the image's boot manager is that file;
// "imagefile=<path in the image>=<file>" puts further files into the image's folder; with
// "agent=<olvenk-agent.exe>" (the one the server carries) a stand-in for the copy of boot.wim with
// the agent counts as up to date.
// Usage: netboot_lab <data> <content> <server ip> <stand-in kernel> [prestage=<serial>]... [done=<mac>]...
//        [secureboot=<loader>] [imagefile=<path>=<file>]... [agent=<file>]
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/boot/agent_boot_wim.h"
#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/boot/winpe_files.h"

using namespace olvenk;
namespace fs = std::filesystem;

namespace {

void putFile(const fs::path& to, const fs::path& from) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr
        << "usage: netboot_lab <data> <content> <server ip> <stand-in kernel> [prestage=<serial>]... [done=<mac>]..."
           " [secureboot=<loader>] [imagefile=<path>=<file>]...\n";
    return 2;
  }
  const std::string ip = argv[3];
  config::Bootstrap boot{argv[1], argv[2], 8080, 0, "0.0.0.0"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  // The WinPE agent the server carries, read before the application opens.
  std::string agentBytes;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("agent=")) continue;
    std::ifstream in(arg.substr(6), std::ios::binary);
    agentBytes.assign(std::istreambuf_iterator<char>(in), {});
    if (agentBytes.empty()) {
      std::cerr << "netboot_lab: cannot read " << arg.substr(6) << "\n";
      return 2;
    }
    opts.agentFiles.push_back(core::CarriedFile{
        std::string(core::kWinPEAgent), {reinterpret_cast<const std::uint8_t*>(agentBytes.data()), agentBytes.size()}});
  }
  auto opened = core::App::Open(boot, opts);
  if (!opened) {
    std::cerr << opened.error().Message() << "\n";
    return 1;
  }
  auto& app = **opened;
  auto stored = [](const Status& st) {
    if (!st) std::cerr << "store: " << st.error().Message() << "\n";
    return st.has_value();
  };
  const std::string net = ip.substr(0, ip.rfind('.'));
  app.UpdateSettings([&](model::Settings& s) {
    s.SetupDone = true;
    s.ServerIP = ip;
    s.BootMode = "full";
    s.TFTP = true;
    s.Pool.Start = net + ".100";
    s.Pool.End = net + ".150";
    s.Pool.Router = ip;
    s.MenuTimeout = 2;
    s.Internet = false;
  });

  model::Image image;
  image.Name = "Windows 11 Pro";
  image.Dir = "lab-image";
  image.InstallFile = "sources/install.wim";
  image.Status = model::ImageStatus::kReady;
  if (!stored(app.Images->Put(image))) return 1;
  const fs::path dir = fs::path(argv[2]) / "images" / image.Dir;
  for (const char* name : {"boot/bcd", "boot/boot.sdi", "sources/boot.wim", "sources/install.wim"}) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << "stand-in " << name << "\n";
  }
  fs::create_directories(fs::path(argv[2]) / "boot");
  fs::copy_file(argv[4], fs::path(argv[2]) / "boot" / "wimboot", fs::copy_options::overwrite_existing);

  model::Client client;
  client.Name = "Lab client";
  if (!stored(app.Clients->Put(client))) return 1;
  model::Build build;
  build.Name = "Lab build";
  build.ImageID = image.ID;
  if (!stored(app.Builds->Put(build))) return 1;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("prestage=")) {
      model::Prestage p;
      p.Serial = arg.substr(9);
      p.ClientID = client.ID;
      p.BuildID = build.ID;
      if (!stored(app.Prestages->Put(p))) return 1;
    } else if (arg.starts_with("done=")) {
      model::Device d;
      d.MAC = core::NormalizeMAC(arg.substr(5));
      d.FirstSeen = d.LastSeen = app.Now();
      if (!stored(app.Devices->Put(d))) return 1;
      model::Deployment dep;
      dep.DeviceID = d.ID;
      dep.ClientID = client.ID;
      dep.BuildID = build.ID;
      dep.Status = model::DeploymentStatus::kDone;
      dep.Message = "Finished";
      dep.Created = dep.Updated = dep.Finished = app.Now();
      if (!stored(app.Deployments->Put(dep))) return 1;
      (void)app.Devices->Update(d.ID, [&](model::Device& x) -> Status {
        x.LastDeploymentID = dep.ID;
        return {};
      });
    } else if (arg.starts_with("secureboot=")) {
      app.UpdateSettings([](model::Settings& s) { s.SecureBootPath = true; });
      putFile(dir / "efi/boot/bootx64.efi", arg.substr(11));
    } else if (arg.starts_with("imagefile=") && arg.find('=', 10) != std::string::npos) {
      const auto eq = arg.find('=', 10);
      const std::string inImage = arg.substr(10, eq - 10);
      putFile(dir / inImage, arg.substr(eq + 1));
      // A stand-in for the copy of boot.wim with the agent counts as carrying what it must now,
      // so the server sends it as it stands instead of writing a new one from the stand-in.
      if (inImage == core::kAgentBootWIMFile) {
        auto up = app.Images->Update(image.ID, [&](model::Image& im) -> Status {
          im.AgentBootWIM = model::AgentBootWIM{inImage, "", 0, 2, core::AgentBootWIMCarries(app)};
          return {};
        });
        if (!up) {
          std::cerr << "store: " << up.error().Message() << "\n";
          return 1;
        }
      }
    } else if (!arg.starts_with("agent=")) {
      std::cerr << "netboot_lab: unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (!stored(app.Stop())) return 1;
  return 0;
}
