// Both agents over the fake Windows layer against the real server on loopback: one machine from
// check-in through choosing at the machine, the wipe question and every deploy step, then the
// first-boot agent with a restart in the middle, a script, a tweak and completion.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/firstboot_agent.h"
#include "agentlib/records.h"
#include "agentlib/winpe_agent.h"
#include "api/routes/server_fixture.h"
#include "base/io.h"
#include "base/strings.h"
#include "testing/temp_dir.h"
#include "winsys/fake/fake_system.h"
#include "winsys/sha256.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;
using winsys::Root;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Shared by the tool's detection rule and the fake msiexec.exe, which writes this code under the
// Uninstall key, so that the two agree.
constexpr const char* kProductCode = "{11111111-2222-3333-4444-555555555555}";
// Served as the first-boot agent and later compared with the file on W:. The array has no closing
// zero, so it must be read by its bounds and not as a C string.
const std::uint8_t kFirstbootExe[] = {'M', 'Z', 'f', 'i', 'r', 's', 't'};

std::string sha(std::string_view s) {
  winsys::Sha256 h;
  h.Update(s);
  return h.HexDigest();
}

// A real server holding one ready image, one client and a build with two applications, a script
// and a tweak. The build refers to the others by ID, so it is filled in after they have been
// stored.
struct Lab : ServerFixture {
  model::Client client;
  model::Build build;
  model::Image image;
  model::App tool, viewer;
  // Three MiB of one letter. The file on the server, the recorded size and the recorded digest all
  // come from this string and so cannot disagree.
  const std::string wim = std::string(3 << 20, 'I');

  Lab() {
    core::OpenOptions o;
    o.agentFiles = {{"olvenk-firstboot.exe", kFirstbootExe}};
    start(o);
    // The record names the same file in two parts: Dir is the folder under images/, and
    // InstallFile is the path inside that folder.
    std::string imgDir = boot.ContentDir + "/images/imgdir";
    WriteText(imgDir + "/sources/install.wim", wim);
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    image.Dir = "imgdir";
    image.InstallFile = "sources/install.wim";
    image.InstallSize = static_cast<std::int64_t>(wim.size());
    image.InstallSHA256 = sha(wim);
    image.Editions = {{3, "Windows 11 Pro", "Professional", "amd64", "10.0.22631", 1000, ""}};
    EXPECT_TRUE(app->Images->Put(image));
    client.Name = "Acme";
    // The first machine of this client gets the name ACME-1, which the rest of the test expects.
    client.NamingPattern = "ACME-{#}";
    EXPECT_TRUE(app->Clients->Put(client));

    tool = makeApp("Tool", "msi", "tool.msi", "MSI bytes");
    tool.SilentArgs = "ALLUSERS=1";
    // 3010 is Windows Installer's code for success with a restart still needed. Listing it here is
    // what lets the tool count as installed although its exit code is not 0.
    tool.SuccessCodes = {0, 3010};
    tool.Detection = {"msi", kProductCode, "", ""};
    EXPECT_TRUE(app->Apps->Put(tool));
    // A hostile file name from a catalog must not reach the command line as it stands.
    viewer = makeApp("Viewer", "exe", "..\\view & calc.exe", "EXE bytes");
    viewer.SilentArgs = "/S";
    viewer.SuccessCodes = {0};
    viewer.Detection = {"file", "", "%ProgramFiles%\\Viewer\\view.exe", ""};
    EXPECT_TRUE(app->Apps->Put(viewer));

    build.Name = "Standard";
    build.ImageID = image.ID;
    build.EditionIndex = 3;
    // No disk has the index -1, so the build leaves the choice open, and the run below ends up on
    // disk 1.
    build.DiskIndex = -1;
    // The order is the order of installation: the tool asks for its restart before the viewer has
    // been started.
    build.Apps = {tool.ID, viewer.ID};
    build.Scripts = {{"Stamp", "", "Set-Content C:\\stamp.txt $env:COMPUTERNAME"}};
    build.Tweaks.DisableFastStartup = true;
    build.Finish = "logon";
    EXPECT_TRUE(app->Builds->Put(build));
  }

  // Puts the bytes into the server's content store and takes the digest from there. The record
  // comes back unsaved, so the caller adds arguments, success codes and detection and then stores
  // it.
  model::App makeApp(const std::string& name, const std::string& type, const std::string& file,
                     const std::string& bytes) {
    StringReader blob(bytes);
    auto put = app->Content.Put(blob, "", 0);
    model::App a;
    a.Name = name;
    a.InstallerType = type;
    a.Versions = {{"v1", "1.0", put->sha256, file, static_cast<std::int64_t>(bytes.size()), "upload", "", "", {}, ""}};
    a.ProductionID = "v1";
    return a;
  }

  // Returns a copy of the record as it is now, so it has to be called again to see later changes.
  // With no deployment yet, at(0) throws.
  model::Deployment deployment() { return app->Deployments->All().at(0); }
};

// The machine in Windows PE: a 16 GB USB stick as disk 0 and a 512 GB internal disk as disk 1
// holding an older Windows on C:.
void windowsPE(FakeSystem& pe, const std::string& olvenkJSON) {
  WriteText(pe.Local("X:\\Windows\\System32\\olvenk.json"), olvenkJSON);
  // This hive makes C: look like an installed Windows, which leads to the wipe question and to
  // "windows" as the disk's reported contents.
  WriteText(pe.Local("C:\\Windows\\System32\\config\\SYSTEM"), "old hive");
  pe.smbios = ReadText(Fixture("smbios/smbios-lib_jeffgerlap_3_2_0.dat"));
  winsys::PhysicalDisk stick, internal;
  stick.index = 0;
  stick.bus = winsys::kBusUsb;
  stick.removable = true;
  stick.product = "SanDisk Ultra";
  stick.sizeBytes = 14ll << 30;
  internal.index = 1;
  internal.bus = winsys::kBusNvme;
  internal.product = "Samsung SSD 970 EVO Plus 500GB";
  internal.serial = "S4EWNX0N123456";
  // The ll suffix is needed, since 476 << 30 does not fit in an int. The agent reports this size
  // as 476.
  internal.sizeBytes = 476ll << 30;
  internal.style = "gpt";
  internal.partitions = {{1, 260 << 20, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
                         {2, 400ll << 30, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"}};
  pe.disks = std::vector<winsys::PhysicalDisk>{stick, internal};
  // Ties the letter C to disk 1, so that the old Windows found on C: is counted as that disk's
  // contents.
  pe.volumes['C'] = 1;
  for (const char* tool : {"diskpart.exe", "bcdboot.exe", "reg.exe", "wpeutil.exe"}) {
    pe.Handle(tool, [](FakeSystem&, const FakeSystem::Command&) { return winsys::RunResult{}; });
  }
  // Plays the part of applying the image. The bars are parted by \r as on a real console, and the
  // two files written are ones that later steps need: the hive that reg.exe loads and the
  // Winre.wim that goes to the recovery partition.
  pe.Handle("dism.exe", [](FakeSystem& f, const FakeSystem::Command& c) {
    winsys::RunResult r;
    if (c.args.at(0) == "/Apply-Image") {
      r.output =
          "[==         5.0%      ]\r[=====     50.0%    ]\r[==========100.0%==========]\nThe operation completed "
          "successfully.\n";
      WriteText(f.Local("W:\\Windows\\System32\\config\\SYSTEM"), "new hive");
      WriteText(f.Local("W:\\Windows\\System32\\Recovery\\Winre.wim"), "WinRE");
    }
    return r;
  });
  // The checks run at the moment of the call, so they also prove the order: Winre.wim must already
  // be on R: when reagentc.exe starts.
  pe.Handle("reagentc.exe", [](FakeSystem& f, const FakeSystem::Command& c) {
    // Windows RE is registered from the new Windows' own tool, with the copy on the recovery partition.
    EXPECT_EQ(ReadText(f.Local("R:\\Recovery\\WindowsRE\\Winre.wim")), "WinRE");
    EXPECT_EQ(c.program, "W:\\Windows\\System32\\reagentc.exe");
    return winsys::RunResult{0, "Operation Successful.\n", false};
  });
}

}  // namespace

TEST(Agents, OneMachineFromCheckInToDone) {
  Lab lab;
  const std::string& b = lab.base;
  // The requests follow a booting machine: the menu, then the Windows PE script for the same MAC,
  // whose text carries the token that olvenk.json is fetched with. The address is sent with
  // hyphens here and is recorded with colons.
  auto menu = Get(b + "/boot/ipxe/menu?mac=52-54-00-12-34-56&serial=SN42&manufacturer=QEMU&product=Standard%20PC");
  ASSERT_EQ(menu.status, 200);
  auto winpe = Get(b + "/boot/ipxe/winpe?mac=52-54-00-12-34-56");
  std::string bootToken = Between(winpe.body, "olvenk.json?s=", " ");
  auto cfg = Get(b + "/boot/agent/olvenk.json?s=" + bootToken);
  ASSERT_EQ(cfg.status, 200) << winpe.body;

  TempDir dir;
  auto http = agentlib::NewCurlTransport();

  // ---- Windows PE: waiting, choosing at the machine, the wipe question, the deploy steps.
  FakeSystem pe(dir / "pe");
  // The server names itself by its imaging address; the test machine reaches it on loopback.
  auto olvenkJSON = json::parse(cfg.body).as_object();
  olvenkJSON["server"] = b;
  windowsPE(pe, json::serialize(olvenkJSON));
  std::vector<std::string> typed;
  // Answers according to what the screen shows, the first match winning, and returns nothing while
  // no known question is there. The empty line is an answer too: it accepts the proposed name. An
  // "R" after a stop would end up in typed and fail the comparison below.
  pe.typist = [&](FakeSystem& f) -> std::optional<std::string> {
    std::string screen = f.Screen();
    std::optional<std::string> line;
    if (Contains(screen, "Waiting for a client and build")) line = "c";
    else if (Contains(screen, "Choose the client")) line = "1";
    else if (Contains(screen, "Choose the build for Acme")) line = "1";
    else if (Contains(screen, "Computer name")) line = "";
    else if (Contains(screen, "This disk already has Windows on it")) line = "wipe";
    else if (Contains(screen, "OLVENK stopped")) line = "R";
    if (line) typed.push_back(*line);
    return line;
  };
  agentlib::WinPEAgent agent(pe, *http);
  EXPECT_EQ(agent.Run(), 0);
  EXPECT_EQ(typed, (std::vector<std::string>{"c", "1", "1", "", "wipe"})) << pe.Transcript();
  EXPECT_EQ(pe.Titles(), std::vector<std::string>{"OLVENK"});
  EXPECT_TRUE(Contains(pe.Screen(), "ACME-1 is applied. Setup and applications continue after the restart."))
      << pe.Screen();

  // The commands Windows PE ran: the USB stick is passed over, disk 1 is wiped for UEFI with
  // Microsoft's layout; no tool was asked about the disks.
  EXPECT_EQ(pe.Unanswered(), std::vector<std::string>{});
  auto scripts = pe.DiskpartScripts();
  // The script is read with back(), so there must be one, and a second would mean that the disk
  // was partitioned twice.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts.back(),
            "select disk 1\nclean\nconvert gpt\ncreate partition efi size=260\nformat quick fs=fat32 "
            "label=\"System\"\nassign letter=\"S\"\ncreate partition msr size=16\ncreate partition primary\n"
            "shrink minimum=990\nformat quick fs=ntfs label=\"Windows\"\nassign letter=\"W\"\ncreate partition "
            "primary\nformat quick fs=ntfs label=\"Recovery\"\nassign letter=\"R\"\n"
            "set id=\"de94bba4-06d1-4d40-a16a-bfd50179d6ac\"\ngpt attributes=0x8000000000000001\nexit");
  EXPECT_EQ(
      pe.CommandsOf("dism.exe"),
      std::vector<std::string>{"dism.exe /Apply-Image /ImageFile:W:\\olvenk\\install.wim /Index:3 /ApplyDir:W:\\"});
  EXPECT_EQ(pe.CommandsOf("reagentc.exe"),
            std::vector<std::string>{"W:\\Windows\\System32\\reagentc.exe /setreimage /path R:\\Recovery\\WindowsRE "
                                     "/target W:\\Windows"});
  EXPECT_EQ(pe.CommandsOf("bcdboot.exe"), std::vector<std::string>{"bcdboot.exe W:\\Windows /s S: /f UEFI"});
  // The service is written into the new system's hive while that Windows is not running.
  // CurrentControlSet exists only in a running system, hence ControlSet001.
  const std::string svcKey = "reg.exe add HKLM\\OLVENK_OFFLINE\\ControlSet001\\Services\\OLVENKFirstBoot /v ";
  // The hive has to be loaded before the values are added and unloaded after the last one, which
  // releases the file. ImagePath names C: although the files are on W: now, because that partition
  // is C: once the new Windows starts.
  EXPECT_EQ(
      pe.CommandsOf("reg.exe"),
      (std::vector<std::string>{
          "reg.exe load HKLM\\OLVENK_OFFLINE W:\\Windows\\System32\\config\\SYSTEM",
          svcKey + "Type /t REG_DWORD /d 16 /f", svcKey + "Start /t REG_DWORD /d 2 /f",
          svcKey + "ErrorControl /t REG_DWORD /d 1 /f",
          svcKey + "ImagePath /t REG_EXPAND_SZ /d \"C:\\ProgramData\\OLVENK\\olvenk-firstboot.exe\" run --service /f",
          svcKey + "ObjectName /t REG_SZ /d LocalSystem /f",
          svcKey + "DisplayName /t REG_SZ /d OLVENK first-boot setup /f", "reg.exe unload HKLM\\OLVENK_OFFLINE"}));
  EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe reboot"});

  // What the new Windows holds: the answer file, the first-boot agent with its restricted
  // deploy.json, SetupComplete.cmd; the scratch folder is gone.
  auto d = lab.deployment();
  EXPECT_EQ(ReadText(pe.Local("W:\\Windows\\Panther\\unattend.xml")).find("<ComputerName>ACME-1</ComputerName>") !=
                std::string::npos,
            true);
  EXPECT_EQ(ReadText(pe.Local("W:\\ProgramData\\OLVENK\\olvenk-firstboot.exe")),
            std::string(std::begin(kFirstbootExe), std::end(kFirstbootExe)));
  // deploy.json holds the token, so it is the one file written with restricted access.
  EXPECT_EQ(pe.RestrictedFiles(), std::set<std::string>{"W:\\ProgramData\\OLVENK\\deploy.json"});
  auto dc = agentlib::DecodeDeployConfig(ReadText(pe.Local("W:\\ProgramData\\OLVENK\\deploy.json")));
  ASSERT_TRUE(dc);
  EXPECT_EQ(dc->Server, b);
  EXPECT_EQ(dc->Token.size(), 52u);
  // Windows Setup runs this script when it finishes, so the agent's install command is called
  // there in addition to the service entry made in the hive.
  EXPECT_EQ(ReadText(pe.Local("W:\\Windows\\Setup\\Scripts\\SetupComplete.cmd")),
            "@echo off\r\n\"%ProgramData%\\OLVENK\\olvenk-firstboot.exe\" install >> "
            "\"%ProgramData%\\OLVENK\\setupcomplete.log\" 2>&1\r\n");
  EXPECT_FALSE(fs::exists(pe.Local("W:\\olvenk")));

  // The server's records: the machine as the agent saw it, every step reported.
  EXPECT_EQ(model::Text(d.Status), "running");
  EXPECT_EQ(d.ComputerName, "ACME-1");
  EXPECT_TRUE(d.DiskConfirmed);
  EXPECT_EQ(d.Hardware.Firmware, "uefi");
  EXPECT_EQ(d.Hardware.MAC, "52:54:00:12:34:56");
  ASSERT_EQ(d.Hardware.Disks.size(), 2u);
  EXPECT_EQ(d.Hardware.Disks[0].Reason, "it is a USB disk");
  EXPECT_EQ(d.Hardware.Disks[1].SizeGB, 476);
  EXPECT_EQ(d.Hardware.Disks[1].Contents, "windows");
  EXPECT_TRUE(d.Hardware.Disks[1].Usable);
  // Steps are looked up by key. A step that was not reported gives an empty string here, which
  // fails its comparison without stopping the test.
  std::map<std::string, std::string> steps;
  for (const auto& s : d.Steps) steps[s.Key] = s.Status;
  EXPECT_EQ(steps["identify"], "done");
  EXPECT_EQ(steps["disk"], "done");
  EXPECT_EQ(steps["image"], "done");
  EXPECT_EQ(steps["drivers"], "skipped");
  EXPECT_EQ(steps["configure"], "done");
  // Setup goes on after the restart, so it is still open when the Windows PE agent ends.
  EXPECT_EQ(steps["setup"], "running");

  // ---- The new Windows: the disk W: becomes C:.
  FakeSystem win(dir / "win");
  fs::create_directories(fs::path(dir / "win") / "C");
  // What the first agent left on W: is the second agent's whole starting point on disk, including
  // deploy.json with its token.
  fs::copy(fs::path(dir / "pe") / "W", fs::path(dir / "win") / "C", fs::copy_options::recursive);
  win.SetEnv("ProgramData", "C:\\ProgramData");
  win.SetEnv("ProgramFiles", "C:\\Program Files");
  win.SetEnv("SystemRoot", "C:\\Windows");
  win.self = "C:\\ProgramData\\OLVENK\\olvenk-firstboot.exe";
  // Windows 11 still has "Windows 10" in this value, so the agent must go by the build number:
  // 22631 makes it "Windows 11 Pro", and UBR completes the build as 22631.2861.
  win.SetRegString(Root::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
                   "Windows 10 Pro");
  win.SetRegString(Root::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "DisplayVersion", "23H2");
  win.SetRegString(Root::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuild", "22631");
  win.SetRegDWORD(Root::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "UBR", 2861);
  // Leaves the trace that the tool's detection rule looks for, then asks for a restart through the
  // exit code.
  win.Handle("msiexec.exe", [](FakeSystem& f, const FakeSystem::Command&) {
    f.SetRegString(Root::kLocalMachine,
                   std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductCode,
                   "DisplayName", "Tool");
    return winsys::RunResult{3010, "", false};
  });
  win.Handle("cmd.exe", [](FakeSystem& f, const FakeSystem::Command& c) {
    // The viewer is detected by this file, so it appears when the silent install runs and not for
    // other commands.
    if (Contains(c.raw, "/S")) WriteText(f.Local("C:\\Program Files\\Viewer\\view.exe"), "MZ");
    return winsys::RunResult{};
  });

  // First start: the plan, the MSI asks for a restart; the agent stops there.
  {
    // The agent lives in its own scope and is destroyed before the next one is made. Whatever the
    // second run knows must come from the files and the registry of the fake machine.
    agentlib::FirstbootAgent fb(win, *http);
    EXPECT_TRUE(fb.RunService());
  }
  EXPECT_EQ(win.CommandsOf("shutdown.exe"),
            std::vector<std::string>{"shutdown.exe /r /t 10 /c OLVENK is restarting this computer to continue setup"});
  const std::string cache = "C:\\ProgramData\\OLVENK\\cache\\";
  EXPECT_EQ(win.CommandsOf("msiexec.exe"),
            std::vector<std::string>{"msiexec.exe /i " + cache +
                                     "tool.msi ALLUSERS=1 /qn /norestart /l*v C:\\ProgramData\\OLVENK\\logs\\" +
                                     lab.tool.ID + ".log"});
  auto state = agentlib::DecodeState(ReadText(win.Local("C:\\ProgramData\\OLVENK\\state.json")));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Reboots, 1);
  // The tool is marked done before the restart. That is why the msiexec.exe count is still 1 after
  // the second run.
  EXPECT_EQ(state->Done, (std::map<std::string, bool>{{lab.tool.ID, true}}));
  EXPECT_EQ(model::Text(lab.deployment().Status), "firstboot");

  // After the restart: resumed from state.json, the second application, the script, the tweak and
  // completion; then everything that held a secret is gone.
  {
    agentlib::FirstbootAgent fb(win, *http);
    EXPECT_TRUE(fb.RunService());
  }
  EXPECT_EQ(win.CommandsOf("msiexec.exe").size(), 1u);
  auto cmds = win.CommandsOf("cmd.exe");
  ASSERT_EQ(cmds.size(), 1u);
  // The folder part "..\" is gone and "&" has become "_", since cmd.exe treats "&" as the start of
  // another command. The quotes keep the name with its spaces together.
  EXPECT_EQ(cmds[0], "\"" + cache + "view _ calc.exe\" /S");
  auto ps = win.CommandsOf("powershell.exe");
  ASSERT_GE(ps.size(), 1u);
  EXPECT_EQ(ps[0],
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -NonInteractive -File "
            "C:\\ProgramData\\OLVENK\\script-after-apps-0.ps1");
  EXPECT_EQ(win.CommandsOf("reg.exe"),
            std::vector<std::string>{"reg.exe add HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power /v "
                                     "HiberbootEnabled /t REG_DWORD /d 0 /f"});
  auto sc = win.CommandsOf("sc.exe");
  ASSERT_GE(sc.size(), 2u);
  // Disabling has to come first, because a service already marked for deletion takes no more
  // configuration changes.
  EXPECT_EQ(sc[sc.size() - 2], "sc.exe config OLVENKFirstBoot start= disabled");
  EXPECT_EQ(sc.back(), "sc.exe delete OLVENKFirstBoot");
  auto all = win.Commands();
  // Windows does not delete a program that is still running, so a separate cmd.exe does it.
  // Fifteen pings, one second apart, give the agent about 14 seconds to end.
  EXPECT_EQ(
      all.back().raw,
      "cmd.exe /d /c \"ping -n 15 127.0.0.1 >nul & del /f /q \"C:\\ProgramData\\OLVENK\\olvenk-firstboot.exe\"\"");
  for (const char* gone :
       {"C:\\ProgramData\\OLVENK\\deploy.json", "C:\\ProgramData\\OLVENK\\state.json", "C:\\ProgramData\\OLVENK\\cache",
        "C:\\Windows\\Panther\\unattend.xml", "C:\\Windows\\Setup\\Scripts\\SetupComplete.cmd"}) {
    EXPECT_FALSE(fs::exists(win.Local(gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(win.Local("C:\\ProgramData\\OLVENK\\firstboot.log")));
  EXPECT_EQ(win.CommandsOf("shutdown.exe").size(), 1u);  // finish "logon": no further restart

  // Read again, because the earlier copy dates from the end of Windows PE.
  d = lab.deployment();
  EXPECT_EQ(model::Text(d.Status), "done");
  EXPECT_EQ(d.WindowsBuild, "Windows 11 Pro 23H2 (build 22631.2861)");
  ASSERT_EQ(d.Apps.size(), 2u);
  EXPECT_EQ(d.Apps[0].Status, "installed");
  EXPECT_EQ(d.Apps[0].ExitCode, 3010);
  EXPECT_EQ(d.Apps[1].Status, "installed");
  // The token from deploy.json must stop working once the deployment is done.
  EXPECT_EQ(Get(b + "/api/agent/session", {"Authorization: Bearer " + dc->Token}).status, 401);
}
