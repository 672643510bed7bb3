#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "boot/dhcp/server.h"
#include "core/boot/agent_boot_wim.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/boot/secure_boot.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {
platform::InterfaceAddr iface(const char* name, const char* ip, const char* mask = "255.255.255.0", bool up = true,
                              bool loop = false) {
  return {name, IPv4::Parse(ip)->v, IPv4::Parse(mask)->v, up, loop};
}
}  // namespace

TEST(BootConfig, LocalIPsAndAutomaticAddress) {
  auto ips = core::LocalIPsFrom({iface("lo", "127.0.0.1", "255.0.0.0", true, true), iface("docker0", "172.17.0.1"),
                                 iface("Ethernet", "192.168.1.20"), iface("down0", "10.1.1.1", "255.0.0.0", false),
                                 iface("odd", "10.9.9.9", "255.0.255.0")});
  ASSERT_EQ(ips.size(), 3u);
  EXPECT_EQ(ips[0].CIDR, "172.17.0.0/24");
  EXPECT_EQ(ips[1].Interface, "Ethernet");
  EXPECT_EQ(ips[2].CIDR, "0.0.0.0/0");  // a mask that is not a run of ones
  EXPECT_EQ(core::autoIP(ips)->String(), "192.168.1.20");

  struct Case {
    std::vector<core::LocalIP> ips;
    const char* want;
  } cases[] = {
      {{{"Ethernet", "203.0.113.7", ""}}, "203.0.113.7"},
      {{{"vEthernet (WSL)", "172.20.0.1", ""}, {"Ethernet 2", "10.0.0.5", ""}}, "10.0.0.5"},
      {{{"veth1", "10.0.0.9", ""}, {"br-abc", "10.0.0.8", ""}, {"eth0", "198.51.100.2", ""}}, "10.0.0.9"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto ip = core::autoIP(c.ips);
    EXPECT_EQ(ip ? ip->String() : "", c.want);
  }
}

TEST(BootConfig, ServerURLUsesTheSettingOrTheAutomaticAddress) {
  AppFixture f;
  f.boot.HTTPPort = 8080;
  ASSERT_TRUE(f.open());
  f.app->UpdateSettings([](model::Settings& s) { s.ServerIP = "192.168.1.20"; });
  EXPECT_EQ(core::ServerURL(*f.app), "http://192.168.1.20:8080");
  f.app->UpdateSettings([](model::Settings& s) { s.ServerIP = "not an address"; });
  auto automatic = core::autoIP(core::LocalIPs());
  EXPECT_EQ(core::ServerURL(*f.app),
            "http://" + (automatic ? automatic->String() : std::string("127.0.0.1")) + ":8080");
  f.app.reset();
  AppFixture g;
  g.boot.HTTPPort = 80;
  ASSERT_TRUE(g.open());
  g.app->UpdateSettings([](model::Settings& s) { s.ServerIP = "10.0.0.1"; });
  EXPECT_EQ(core::ServerURL(*g.app), "http://10.0.0.1");
}

TEST(BootConfig, TftpNamesStayInsideTheBootFolder) {
  TempDir dir;
  std::string root = dir / "boot";
  WriteText(root + "/undionly.kpxe", "x");
  WriteText(root + "/efi/boot/bootx64.efi", "y");
  WriteText(dir / "secret.txt", "no");
  struct Case {
    const char* name;
    const char* want;  // relative to root, or an error text
  } cases[] = {
      {"undionly.kpxe", "undionly.kpxe"},
      {"/undionly.kpxe", "undionly.kpxe"},
      {"\\efi\\boot\\bootx64.efi", "efi/boot/bootx64.efi"},
      {"efi/../undionly.kpxe", "undionly.kpxe"},
      {"../../secret.txt", "!file does not exist"},
      {"../../windows/win.ini", "!file does not exist"},
      {"efi", "!file does not exist"},
      {"", "!outside boot directory"},
      {"..", "!outside boot directory"},
  };
  for (const auto& c : cases) {
    auto r = core::tftpResolve(root, c.name);
    if (c.want[0] == '!') {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.want + 1) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(*r, root + "/" + c.want);
    }
  }
}

TEST(BootConfig, CarriedFilesAreInstalledUnlessTheSameSizeIsThere) {
  static const std::uint8_t loader[] = {'i', 'p', 'x', 'e'};
  static const std::uint8_t efi[] = {'e', 'f', 'i', '!', '!'};
  AppFixture f;
  core::OpenOptions opts;
  opts.carriedFiles = {{"undionly.kpxe", loader}, {"ipxe.efi", efi}};
  WriteText(f.boot.ContentDir + "/boot/ipxe.efi", "same!");     // same size: kept
  WriteText(f.boot.ContentDir + "/boot/undionly.kpxe", "old");  // other size: replaced
  ASSERT_TRUE(f.open(opts));
  f.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  core::ensureBootFiles(*f.app);
  EXPECT_EQ(ReadText(f.boot.ContentDir + "/boot/undionly.kpxe"), "ipxe");
  EXPECT_EQ(ReadText(f.boot.ContentDir + "/boot/ipxe.efi"), "same!");
  EXPECT_EQ(f.app->Jobs->Count(), 0u);  // no wimboot download without internet

  auto files = core::BootFiles(*f.app);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].Name, "undionly.kpxe");
  EXPECT_TRUE(files[0].Present);
  EXPECT_EQ(files[0].Size, 4);
  EXPECT_EQ(files[4].Name, "wimboot");
  EXPECT_FALSE(files[4].Present);

  f.app->UpdateSettings([](model::Settings& s) { s.Internet = true; });
  core::ensureBootFiles(*f.app);
  auto jobs = f.app->Jobs->All();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Type, "wimboot");
  EXPECT_EQ(jobs[0].Title, "Download wimboot");
}

namespace {

// A ready image whose folder holds the files of a Windows ISO's boot manager, each file's text
// naming it.
const std::uint8_t kAgentExe[] = {'M', 'Z', 'a', 'g', 'e', 'n', 't'};

model::Image bootManagerImage(AppFixture& f, bool isDefault, const std::vector<std::string>& files) {
  model::Image im;
  im.Name = isDefault ? "Windows 11" : "Windows 10";
  im.Status = model::ImageStatus::kReady;
  im.Default = isDefault;
  EXPECT_TRUE(f.app->Images->Put(im));
  im.Dir = im.ID;
  EXPECT_TRUE(f.app->Images->Put(im));
  for (const auto& name : files) WriteText(f.boot.ContentDir + "/images/" + im.Dir + "/" + name, im.Name + " " + name);
  if (std::find(files.begin(), files.end(), core::kAgentBootWIMFile) != files.end()) {
    // As the import records the copy that starts the agent.
    im.AgentBootWIM = model::AgentBootWIM{core::kAgentBootWIMFile, "", 0, 2, core::AgentBootWIMCarries(*f.app)};
    EXPECT_TRUE(f.app->Images->Put(im));
  }
  return im;
}

const std::vector<std::string> kISOBootFiles = {"efi/boot/bootx64.efi",
                                                "efi/boot/grubx64.efi",
                                                "efi/microsoft/boot/bcd",
                                                "efi/microsoft/boot/fonts/wgl4_boot.ttf",
                                                "boot/bcd",
                                                "boot/boot.sdi",
                                                "sources/boot.wim",
                                                "sources/boot-olvenk.wim",
                                                "sources/install.wim"};

}  // namespace

TEST(BootConfig, SecureBootNamesResolveInsideTheImage) {
  AppFixture f;
  core::OpenOptions opts;
  opts.agentFiles = {{"olvenk-agent.exe", kAgentExe}};
  ASSERT_TRUE(f.open(opts));
  auto win11 = bootManagerImage(f, true, kISOBootFiles);
  auto win10 = bootManagerImage(f, false, {"efi/microsoft/boot/bcd"});
  WriteText(f.boot.ContentDir + "/boot/ipxe.efi", "ipxe");
  WriteText(f.boot.ContentDir + "/secret.txt", "secret");
  const std::string id = win11.ID;
  f.app->UpdateSettings([](model::Settings& s) { s.SecureBootPath = true; });

  struct Case {
    std::string name;
    std::string want;  // the text of the file served, or "!" and the error
  } cases[] = {
      // The boot manager itself, and what it asks for: its BCD (option 252), from the root of
      // the boot device as that BCD names them, with backslashes and in any case.
      {"sb/" + id + "/bootx64.efi", "Windows 11 efi/boot/bootx64.efi"},
      {"SB/" + id + "/BootX64.EFI", "Windows 11 efi/boot/bootx64.efi"},
      {"\\sb\\" + id + "\\Boot\\BCD", "Windows 11 efi/microsoft/boot/bcd"},
      {"\\Boot\\BCD", "Windows 11 efi/microsoft/boot/bcd"},
      {"\\boot\\boot.sdi", "Windows 11 boot/boot.sdi"},
      {"\\EFI\\Microsoft\\Boot\\Fonts\\wgl4_boot.ttf", "Windows 11 efi/microsoft/boot/fonts/wgl4_boot.ttf"},
      // boot.wim is the copy that starts the agent.
      {"\\SOURCES\\BOOT.WIM", "Windows 11 sources/boot-olvenk.wim"},
      {"sb/" + id + "/sources/boot.wim", "Windows 11 sources/boot-olvenk.wim"},
      // A bare name is a file beside the boot manager (a shim's next stage).
      {"sb/" + id + "/grubx64.efi", "Windows 11 efi/boot/grubx64.efi"},
      {"sb/" + win10.ID + "/boot/bcd", "Windows 10 efi/microsoft/boot/bcd"},
      // ".." is resolved within the name: it leaves the path's names for the boot folder, never
      // the content folder.
      {"sb/" + id + "/../../ipxe.efi", "ipxe"},
      {"sources/../../../secret.txt", "!file does not exist"},
      {"\\sb\\" + id + "\\boot\\..\\..\\..\\..\\secret.txt", "!file does not exist"},
      {"sb/" + id + "/efi/../../../secret.txt", "!file does not exist"},
      // Only the boot manager's files: not the install image, not a folder, not a missing image.
      {"sources/install.wim", "!sources/install.wim is not a boot file of the image"},
      {"sb/" + id + "/sources/../sources/install.wim", "!sources/install.wim is not a boot file of the image"},
      {"sb/" + id + "/boot", "!file does not exist"},
      {"sb/" + id + "/efi/boot", "!file does not exist"},
      {"efi/boot", "!file does not exist"},
      {"sb/nosuchimage/bootx64.efi", "!no ready Windows image nosuchimage for the Secure Boot path"},
      {"ipxe.efi", "ipxe"},
  };
  for (const auto& c : cases) {
    auto r = core::ResolveTFTP(*f.app, c.name);
    if (c.want[0] == '!') {
      ASSERT_FALSE(r) << c.name << " -> " << *r;
      EXPECT_EQ(r.error().Message(), c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(ReadText(*r), c.want) << c.name;
    }
  }

  // Without the copy that starts the agent, boot.wim is not served: the machine would start
  // Windows Setup instead.
  fs::remove(f.boot.ContentDir + "/images/" + id + "/sources/boot-olvenk.wim");
  auto wim = core::ResolveTFTP(*f.app, "\\sources\\boot.wim");
  ASSERT_FALSE(wim);
  EXPECT_EQ(wim.error().Message(), "the Windows PE of image Windows 11 that starts the agent is not ready yet");

  // With the path off, TFTP names are boot-folder names only, as before.
  f.app->UpdateSettings([](model::Settings& s) { s.SecureBootPath = false; });
  for (const std::string& name : {std::string("\\Boot\\BCD"), "sb/" + id + "/bootx64.efi"}) {
    auto r = core::ResolveTFTP(*f.app, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Message(), "file does not exist") << name;
  }
}

TEST(BootConfig, SecureBootImageNeedsTheBootManager) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  EXPECT_FALSE(core::SecureBootImage(*f.app));
  auto plain = bootManagerImage(f, true, {"boot/bcd", "sources/boot.wim"});  // an ISO without UEFI files
  EXPECT_FALSE(core::SecureBootImage(*f.app));
  WriteText(f.boot.ContentDir + "/images/" + plain.Dir + "/efi/boot/bootx64.efi", "bootmgfw");
  ASSERT_TRUE(core::SecureBootImage(*f.app));
  EXPECT_EQ(core::SecureBootImage(*f.app)->ID, plain.ID);
}

TEST(BootConfig, SecureBootEvidenceIsTheLoaderOfferedAndTheWholeBootWimSent) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto image = bootManagerImage(f, true, kISOBootFiles);
  f.app->UpdateSettings([](model::Settings& s) { s.SecureBootPath = true; });
  const Time now = f.app->Now();
  const std::string mac = "52:54:00:00:00:01", ip = "10.0.0.5";
  const std::string loader = "sb/" + image.ID + "/bootx64.efi";

  // Neither an ignored request, nor iPXE handed out, nor another file sent counts.
  core::NoteSecureBootOffer(*f.app, {.MAC = mac, .File = loader, .Kind = "ignored"}, now);
  core::NoteSecureBootOffer(*f.app, {.MAC = mac, .File = "ipxe.efi", .Kind = "proxy"}, now);
  core::NoteSecureBootServed(*f.app, ip + ":2000", loader, now);
  core::NoteSecureBootServed(*f.app, ip + ":2001", "\\Boot\\BCD", now);
  core::NoteSecureBootOffer(*f.app, {.MAC = mac, .File = loader, .Kind = "proxy"}, now);
  EXPECT_FALSE(f.app->SecureBoot().Vouches(mac, ip, now));

  // The boot manager's own name for boot.wim, from the port the transfer came from.
  core::NoteSecureBootServed(*f.app, ip + ":2002", "\\SOURCES\\BOOT.WIM", now);
  EXPECT_TRUE(f.app->SecureBoot().Vouches(mac, ip, now));
  EXPECT_FALSE(f.app->SecureBoot().Vouches(mac, "10.0.0.6", now));

  // With the path off, a boot.wim sent is no evidence.
  f.app->UpdateSettings([](model::Settings& s) { s.SecureBootPath = false; });
  core::NoteSecureBootOffer(*f.app, {.MAC = "52:54:00:00:00:02", .File = loader, .Kind = "proxy"}, now);
  core::NoteSecureBootServed(*f.app, "10.0.0.7:2000", "sources/boot.wim", now);
  EXPECT_FALSE(f.app->SecureBoot().Vouches("52:54:00:00:00:02", "10.0.0.7", now));
}
