// Prepares an installation for the network-boot test in QEMU: full DHCP on the test bridge, a short
// menu time-out, a ready Windows image with small stand-in boot files, and a stand-in for wimboot.
// Usage: netboot_lab <data> <content> <server ip> <stand-in kernel>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/app.h"

using namespace olvenk;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: netboot_lab <data> <content> <server ip> <stand-in kernel>\n";
    return 2;
  }
  const std::string ip = argv[3];
  config::Bootstrap boot{argv[1], argv[2], 8080, 0, "0.0.0.0"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto opened = core::App::Open(boot, opts);
  if (!opened) {
    std::cerr << opened.error().message() << "\n";
    return 1;
  }
  auto& app = **opened;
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
  image.Status = "ready";
  app.Images->Put(image);
  const fs::path dir = fs::path(argv[2]) / "images" / image.Dir;
  for (const char* name : {"boot/bcd", "boot/boot.sdi", "sources/boot.wim", "sources/install.wim"}) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << "stand-in " << name << "\n";
  }
  fs::create_directories(fs::path(argv[2]) / "boot");
  fs::copy_file(argv[4], fs::path(argv[2]) / "boot" / "wimboot", fs::copy_options::overwrite_existing);
  app.Stop();
  return 0;
}
