// WinPEAgent: the program that installs Windows from inside Windows PE — configuration, network
// wait, check-in, the session loop with its pages, the storage drivers and the disk choice, the
// wipe question and the deploy steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentlib/client.h"
#include "agentlib/disk_choice.h"
#include "agentlib/records.h"
#include "model/device.h"
#include "winsys/http.h"
#include "winsys/winsys.h"

namespace olvenk::agentlib {

class WinPEAgent {
 public:
  WinPEAgent(winsys::System& sys, winsys::HttpTransport& http);

  // Runs the agent until it has asked the machine to restart or shut down ("wpeutil.exe reboot" or
  // "shutdown"); returns the process exit code. Every failure ends on the error page, which waits
  // for R or S.
  int Run();

 private:
  Status start();
  void collectHardware();
  // The disks as the hardware report shows them: what each holds, whether it is usable.
  Result<std::vector<model::Disk>> listDisks();
  // Once per run, when the plan names a driver pack: loads its storage-controller drivers so that
  // disks behind them (Intel VMD/RST, RAID) become visible; notes which driver showed which disk.
  void loadStorageDrivers(const WinPEPlan& plan);
  // The session loop, until a deployment was applied or the technician restarted the machine.
  Status loop();
  // Waits up to timeout for a line; R and S end the agent (ended_ is set), C returns true. With
  // leaving, R first tells the server the machine leaves without being imaged.
  bool handleKeys(bool offerChoice, bool leaving = false);
  // Started from an image's own copy of boot.wim (olvenk.json holds no boot token): no boot menu
  // came before, so a restart must not bring the machine back here for nothing.
  bool ownBoot() const { return config_.BootToken.empty(); }
  void choose();
  bool confirmWipe(const WinPEPlan& plan, const std::vector<model::Disk>& disks, const model::Disk& chosen);
  Status deploy(const WinPEPlan& plan, const model::Disk& disk);
  Status stepDisk(const model::Disk& disk);
  Status stepImage(const WinPEPlan& plan);
  Status stepDrivers(const WinPEPlan& plan);
  Status stepConfigure(const WinPEPlan& plan);
  Status unpackDriverPack(const AgentFileRef& ref, const std::string& file, const std::string& dest);
  void setUpRecovery();
  Status registerFirstbootService();
  void fatal(const std::string& text);

  void header(const std::string& title, int colour, const std::string& message);
  void logf(const std::string& line);
  void report(const std::string& step, const std::string& state, std::int64_t progress, const std::string& message,
              const std::string& status = "");
  void wpeutil(const char* what);
  void announce(const WinPEPlan& plan, const char* stepName);
  // A path on the new Windows partition ("\olvenk" -> "W:\olvenk").
  std::string onWindows(std::string_view rest) const;

  winsys::System& sys_;
  winsys::HttpTransport& http_;
  std::optional<Client> client_;
  AgentConfig config_;
  model::Hardware hw_;
  bool hwKnown_ = false;
  std::string title_;
  std::vector<std::string> pendingLog_;
  std::string runningStep_;
  bool ended_ = false;  // a restart or shutdown was asked for
  PartitionLetters letters_;
  bool storageTried_ = false;
  std::string storageNote_;             // which storage driver made which disk visible
  std::string driverPackFile_;          // the driver pack, already downloaded and verified for the storage drivers
  std::optional<std::int64_t> picked_;  // the disk the technician named on the wipe page
};

}  // namespace olvenk::agentlib
