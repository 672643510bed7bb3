// The drivers step of the WinPE agent with real driver archives (cabinets made by gcab and opened
// by cabextract standing in for expand.exe, zips made by Python's zipfile): a pack that cannot be
// unpacked or added fails only its own step, is reported so, and Windows is installed without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/tool_output.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"
#include "platform/process.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;
namespace fs = std::filesystem;

namespace {

constexpr const char* kExpand = R"(expand.exe "{file}" -F:* "{dest}")";
const std::string kInf = "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=Net\r\n";
const std::string kDismRefusal = "Error: 2\n\nThe system cannot find the file specified.";

// The file a tool wrote into a fresh folder holding net.inf and net.sys.
std::string madeBy(const std::vector<std::string>& argv, const std::string& out) {
  TempDir dir;
  WriteText(dir / "net.inf", kInf);
  WriteText(dir / "net.sys", std::string(40000, 'S'));
  platform::ProcessOptions o;
  o.dir = dir.path();
  auto r = platform::RunProcess(argv, o);
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->err : r.error().Message());
  return ReadText(dir / out);
}

std::string cabinet() { return madeBy({"gcab", "-c", "-z", "pack.cab", "net.inf", "net.sys"}, "pack.cab"); }

// A zip of the given entry names, each holding its own name.
std::string zipOf(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys, zipfile\nwith zipfile.ZipFile('pack.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in sys.argv[1:]: z.writestr(n, n)\n"};
  argv.insert(argv.end(), names.begin(), names.end());
  return madeBy(argv, "pack.zip");
}

// expand.exe "<cabinet>" -F:* "<folder>" on the machine, done by cabextract.
winsys::RunResult expandByCabextract(FakeSystem& f, const FakeSystem::Command& c) {
  auto argv = SplitCommandLine(c.raw);
  if (argv.size() != 4 || argv[0] != "expand.exe" || argv[2] != "-F:*") {
    return {9009, "'" + c.raw + "' is not recognized as an internal or external command", false};
  }
  auto r = platform::RunProcess({"cabextract", "-q", "-d", f.Local(argv[3]).string(), f.Local(argv[1]).string()});
  if (!r) return {-1, r.error().Message(), false};
  return {r->exitCode, r->out + r->err, false};
}

}  // namespace

TEST(WinPEDriverPack, BrokenPacksFailOnlyTheirStep) {
  const std::string cab = cabinet();
  const std::string zip = zipOf({"net.inf", "net.sys"});
  struct Case {
    const char* name;
    std::string fileName, bytes, extract;
    int addDriverExit;  // DISM's answer to /Add-Driver
    std::string state;  // the step's report
    std::string message;
    bool addDriverRan;
  } cases[] = {
      {"a good cabinet", "surface.cab", cab, kExpand, 0, "done", "Drivers added", true},
      {"a cabinet cut short", "surface.cab", cab.substr(0, cab.size() / 2), kExpand, 0, "failed",
       "Driver pack failed: extracting the driver pack produced no files (exit 1): ", false},
      {"a zip cut short", "surface.zip", zip.substr(0, zip.size() - 30), "zip", 0, "failed",
       "Driver pack failed: not a zip archive (no central directory)", false},
      {"a zip entry that leaves the folder", "surface.zip", zipOf({"net.inf", "../../Windows/System32/evil.dll"}),
       "zip", 0, "failed", "Driver pack failed: zip entry escapes the destination: ../../Windows/System32/evil.dll",
       false},
      {"drivers DISM refuses", "surface.zip", zip, "zip", 2, "failed",
       "Driver pack failed: DISM could not add drivers (exit 2): " + kDismRefusal, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ImagingLab lab;
    auto blob = lab.store(k.bytes);
    model::DriverPack pack;
    pack.Manufacturer = "Microsoft Corporation";
    pack.Model = "Surface Laptop 3";
    pack.MatchKeys = {"SURFACE_LAPTOP_3_1873"};
    pack.ExtractCmd = k.extract;
    pack.ProductionID = "v1";
    pack.Versions.resize(1);
    pack.Versions[0].ID = "v1";
    pack.Versions[0].SHA256 = blob.sha256;
    pack.Versions[0].FileName = k.fileName;
    pack.Versions[0].Size = blob.size;
    EXPECT_TRUE(lab.app->Drivers->Put(pack));

    TempDir dir;
    FakeSystem pe(dir / "pe");
    std::vector<std::string> unpacked;  // what the drivers folder held when DISM was asked to add it
    auto addDriver = [&](FakeSystem& f, const FakeSystem::Command&) -> winsys::RunResult {
      for (const auto& e : fs::recursive_directory_iterator(f.Local("W:\\olvenk\\drivers"))) {
        unpacked.push_back(e.path().filename().string());
      }
      if (k.addDriverExit == 0) return {0, "The operation completed successfully.\n", false};
      return {k.addDriverExit, kDismRefusal + "\n", false};
    };
    BootWindowsPE(pe, lab.agentConfig(), OneInternalDisk(), addDriver);
    pe.Handle("cmd.exe", expandByCabextract);
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (Contains(page, "Waiting for a client and build")) lab.assign();
      return Contains(page, "OLVENK stopped") ? std::optional<std::string>("R") : std::nullopt;
    });
    auto curl = agentlib::NewCurlTransport();
    ReportTap http(*curl);
    agentlib::WinPEAgent agent(pe, http);
    agent.Run();

    auto report = http.Report("drivers", k.state);
    ASSERT_FALSE(report.empty());
    EXPECT_TRUE(std::string(report.at("message").as_string()).starts_with(k.message)) << report.at("message");
    EXPECT_EQ(report.at("progress"), 88);
    if (k.state == "failed") {
      // Only the step fails: the deployment stays running and goes on to Windows setup.
      EXPECT_EQ(report.at("status"), "running");
      const std::string error = k.message.substr(std::string("Driver pack failed: ").size());
      bool logged = false;
      for (const auto& line : report.at("log").as_array()) {
        logged |= std::string(line.as_string()).starts_with("Driver pack could not be added: " + error);
      }
      EXPECT_TRUE(logged) << report.at("log");
    }
    if (k.addDriverRan) {
      EXPECT_EQ(pe.CommandsOf("dism.exe").back(),
                "dism.exe /Image:W:\\ /Add-Driver /Driver:W:\\olvenk\\drivers /Recurse "
                "/ScratchDir:W:\\olvenk\\scratch");
      std::sort(unpacked.begin(), unpacked.end());
      EXPECT_EQ(unpacked, (std::vector<std::string>{"net.inf", "net.sys"}));
    } else {
      EXPECT_EQ(pe.CommandsOf("dism.exe").size(), 1u);  // the image only
    }
    EXPECT_EQ(http.Report("configure", "done").at("message"), "Windows configured");
    EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe reboot"});
    EXPECT_TRUE(Contains(pe.Transcript(), "ACME-1 is applied."));
    auto d = lab.deployment();
    EXPECT_EQ(model::Text(d.Status), "running");
    EXPECT_EQ(d.DriverPackID, pack.ID);
    std::map<std::string, std::string> steps;
    for (const auto& s : d.Steps) steps[s.Key] = s.Status;
    EXPECT_EQ(steps["drivers"], k.state);
    EXPECT_EQ(steps["configure"], "done");
    // Nothing was written outside the drivers folder, and the scratch folder is gone.
    EXPECT_FALSE(fs::exists(pe.Local("W:\\Windows\\System32\\evil.dll")));
    EXPECT_FALSE(fs::exists(pe.Local("W:\\olvenk")));
  }
}
