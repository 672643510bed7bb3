// WinPEAgent: check-in, the session loop, its pages and the deploy steps (disks: winpe_disks.cpp).
#include "agentlib/winpe_agent.h"

#include <algorithm>
#include <filesystem>

#include "agentlib/files.h"
#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "agentlib/safe_name.h"
#include "agentlib/smbios.h"
#include "agentlib/tool_output.h"
#include "agentlib/unzip.h"
#include "base/strings.h"

namespace olvenk::agentlib {
namespace {

namespace fs = std::filesystem;
using winsys::Colour;

// Takes a machine started in Windows PE from check-in to an installed Windows and then restarts
// it. Run calls start, which reads the boot configuration, waits for the server, gathers hardware
// facts and trades them for a token; loop then polls the server for a plan and shows the page that
// fits its status. A "ready" plan goes through disk choice and deploy, whose steps must run in
// order because stepDisk sets the drive letters and makes the scratch folder that the later steps
// write to. The steps share letters_, runningStep_, which names the step to blame in a failure
// report, and pendingLog_, which collects log lines until the next report carries them off. A
// failure that ends the work lands in fatal, which holds the screen until someone restarts or
// shuts down.
constexpr const char* kScratch = "\\olvenk";
constexpr const char* kFirstbootFolder = "\\ProgramData\\OLVENK";
// A temporary name under which registerFirstbootService mounts the SYSTEM hive of the Windows just
// applied, so that reg.exe edits that hive and not the one Windows PE runs on.
constexpr const char* kHive = "HKLM\\OLVENK_OFFLINE";
// The path names ControlSet001 because CurrentControlSet is a link made when Windows boots and
// does not exist in a hive loaded from a file.
constexpr const char* kServiceKey = "HKLM\\OLVENK_OFFLINE\\ControlSet001\\Services\\OLVENKFirstBoot";

// Stops at the first regular file at any depth. A tree of empty folders gives false, and so does a
// folder that is missing or cannot be opened, because the errors go to ec and end the walk.
bool folderHasFiles(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) return true;
  }
  return false;
}

}  // namespace

WinPEAgent::WinPEAgent(winsys::System& sys, winsys::HttpTransport& http) : sys_(sys), http_(http) {}

// Returns 1 only when check-in fails. A failure in the session loop is shown by fatal as well but
// still returns 0.
int WinPEAgent::Run() {
  sys_.Title(msg::kBrand);
  if (auto st = start(); !st) {
    fatal(st.error().Message());
    return 1;
  }
  if (auto st = loop(); !st) fatal(st.error().Message());
  return 0;
}

void WinPEAgent::header(const std::string& title, int colour, const std::string& message) {
  sys_.Clear();
  sys_.Write(std::string("\n  ") + msg::kBrand, Colour::kBrightWhite);
  sys_.Write("   " + title_ + "\n", Colour::kDarkGrey);
  std::string rule = "  " + std::string(74, '-') + "\n";
  // The first pages are drawn before collectHardware has run, so the machine line is left out
  // until hw_ is filled.
  if (hwKnown_) {
    rule += fmt::format(msg::kMachineLine, hw_.Serial, hw_.MAC, hw_.MemoryMB / 1024,
                        hw_.Firmware == "uefi" ? "UEFI" : "BIOS");
  }
  sys_.Write(rule + "\n", Colour::kDarkGrey);
  sys_.Write("  " + title + "\n", colour);
  if (!message.empty()) {
    std::string body = "\n";
    for (const auto& line : Split(message, "\n")) body += "  " + line + "\n";
    sys_.Write(body, Colour::kGrey);
  }
}

// The line appears on the screen at once but reaches the server only with the next report, so a
// log line meant for a given report must be written before that report is sent.
void WinPEAgent::logf(const std::string& line) {
  sys_.Write("  " + line + "\n", Colour::kGrey);
  pendingLog_.push_back(line);
}

// The waiting log lines are taken before sending, so they belong to this one report and are not
// queued again if it fails. The body is encoded once, and each retry sends the same text. Callers
// pass -1 as progress when a step has failed.
void WinPEAgent::report(const std::string& step, const std::string& state, std::int64_t progress,
                        const std::string& message, const std::string& status) {
  ProgressReport r;
  r.Step = step;
  r.State = state;
  r.Progress = progress;
  r.Message = message;
  r.Status = status;
  r.Log = std::move(pendingLog_);
  pendingLog_.clear();
  std::string body = EncodeProgress(r);
  IgnoreError(Retry(sys_, limits::kWinPEReportAttempts, limits::kWinPEReportDelay,
                    [&]() -> Status {
                      auto res = client_->Do("POST", "/api/agent/progress", &body);
                      if (!res) return std::unexpected(res.error());
                      return {};
                    }),
              "a refused report (the deployment is no longer active) is dropped; the work goes on");
}

// ended_ is set even when the command could not be run, since it is what stops the loops in loop
// and fatal.
void WinPEAgent::wpeutil(const char* what) {
  IgnoreError(sys_.Run("wpeutil.exe", {what}), "the machine restarts or powers off either way when Windows PE ends");
  ended_ = true;
}

Status WinPEAgent::start() {
  header(msg::kStartingTitle, Colour::kLightCyan, msg::kStartingText);
  std::string cfgPath = sys_.Getenv("SystemRoot") + "\\System32\\olvenk.json";
  auto text = ReadWhole(sys_.Local(cfgPath));
  if (!text)
    return Failf(msg::kNotStartedByUs,
                 "open " + cfgPath + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto cfg = DecodeAgentConfig(*text);
  if (!cfg) return Failf(msg::kNotStartedByUs, cfg.error().Message());
  config_ = *cfg;
  // The client has to exist before the network wait, because the probe below goes through it.
  client_.emplace(sys_, http_, config_.Server);

  header(msg::kWaitingNetwork + client_->Server(), Colour::kYellow, "");
  // The probe is a real request to the deployment server, so an adapter that has an address but no
  // route to that server does not pass it.
  auto net = winsys::WaitForNetwork(sys_, limits::kNetworkBudget, [&]() -> Status {
    auto r = client_->Do("GET", "/api/health");
    if (!r) return std::unexpected(r.error());
    return {};
  });
  if (!net) return Failf(msg::kUnreachable, client_->Server(), net.error().Message());

  // Comes after the network wait because it reads the adapter's MAC and IP, and before the hello,
  // which carries hw_.
  collectHardware();
  std::string body = EncodeHello(config_.BootToken, hw_);
  HelloReply hello;
  // Decoding is part of the attempt, so a reply that cannot be read is treated like a failed
  // request. hello is assigned only from a reply that decoded.
  auto st = Retry(sys_, limits::kHelloAttempts, limits::kHelloDelay, [&]() -> Status {
    auto r = client_->Do("POST", "/api/agent/hello", &body);
    if (!r) return std::unexpected(r.error());
    auto h = DecodeHello(*r);
    if (!h) return std::unexpected(h.error());
    hello = *h;
    return {};
  });
  if (!st) return Failf(msg::kNotAccepted, st.error().Message());
  // stepConfigure later passes the client's token on to the installed Windows in deploy.json.
  client_->SetToken(hello.Token);
  return {};
}

// Gathers what it can and never fails: a source that gives nothing leaves its fields at their
// defaults, and the check-in goes ahead with the rest.
void WinPEAgent::collectHardware() {
  model::Hardware hw;
  if (auto raw = sys_.SMBIOS()) {
    if (auto info = ParseSMBIOS(*raw)) {
      auto ms = ModelFields(*info);
      hw.Manufacturer = info->manufacturer;
      hw.Model = ms.model;
      hw.SKU = ms.sku;
      hw.Serial = info->serial;
      hw.UUID = info->uuid;
      hw.BaseBoard = info->boardProduct;
      hw.Chassis = ChassisKind(info->chassisType);
    }
  }
  // Covers a machine whose SMBIOS tables are absent or unreadable, where the block above never set
  // a chassis.
  if (hw.Chassis.empty()) hw.Chassis = ChassisKind(0);
  if (auto net = sys_.Network()) {
    hw.MAC = net->mac;
    hw.IP = net->ip;
  }
  // The card the machine network-booted through, as its boot session names it: the server takes
  // a check-in only from that card, and the first adapter Windows PE lists may be another one.
  if (!config_.MAC.empty()) hw.MAC = ToLower(config_.MAC);
  // These exact strings are compared again in stepDisk and stepConfigure, where anything other
  // than "uefi" means the BIOS layout and boot files.
  hw.Firmware = sys_.IsUEFI() ? "uefi" : "bios";
  hw.MemoryMB = sys_.MemoryMB();
  // An unreadable disk list is no error at this point; loop lists the disks afresh before it picks
  // one.
  if (auto disks = listDisks()) hw.Disks = std::move(*disks);
  hw_ = hw;
  hwKnown_ = true;
  // Trimming removes the joining space when the manufacturer or the model is empty.
  title_ = std::string(TrimSpace(hw.Manufacturer + " " + hw.Model));
}

// Each pass fetches the plan anew, so a change on the server shows up on the next pass. The pause
// between passes is the key wait in handleKeys. It ends after a finished deployment, on an error,
// or once wpeutil has set ended_.
Status WinPEAgent::loop() {
  while (!ended_) {
    std::string text;
    auto st = Retry(sys_, limits::kSessionAttempts, limits::kSessionDelay, [&]() -> Status {
      auto r = client_->Do("GET", "/api/agent/session");
      if (!r) return std::unexpected(r.error());
      text = *r;
      return {};
    });
    if (!st) return Failf(msg::kLostContact, st.error().Message());
    auto plan = DecodeWinPEPlan(text);
    // Only the request is retried; a plan that arrives but does not decode ends the session at
    // once.
    if (!plan) return Failf(msg::kLostContact, plan.error().Message());

    const auto& s = plan->Status;
    if (s == "error") {
      header(msg::kAttentionTitle, Colour::kLightRed, plan->Message + msg::kAttentionTail);
      handleKeys(false);
    } else if (s == "ready") {
      // Has to come before listDisks, because a disk behind a controller that Windows PE has no
      // driver for is not visible until the driver is loaded.
      if (!storageTried_) loadStorageDrivers(*plan);
      auto disks = listDisks();
      // A failure to list the disks is turned into a failed choice, so both cases share the report
      // below. Past that check, disks is known to hold a list.
      auto choice =
          disks ? ChooseDisk(*disks, plan->DiskIndex, plan->ConfirmedDisk) : Result<DiskChoice>(Fail(disks.error()));
      if (!choice) {
        report("disk", "failed", -1, choice.error().Message(), "failed");
        return Failf(msg::kDeployFailed, choice.error().Message());
      }
      // The technician may have named another usable disk on the wipe page (while it is still there).
      auto byIndex = [&](std::int64_t i) {
        return std::find_if(disks->begin(), disks->end(), [&](const auto& d) { return d.Index == i && d.Usable; });
      };
      // The technician's pick outlives a single pass, so it is checked against the fresh list. It
      // gives way to a disk index set in the plan and to a choice already confirmed.
      if (picked_ && !choice->confirmed && plan->DiskIndex < 0 && byIndex(*picked_) != disks->end()) {
        choice->index = *picked_;
      }
      // Relies on ChooseDisk returning the index of a usable disk from this list. The reference
      // points into disks and is valid for this pass only.
      const model::Disk& disk = *byIndex(choice->index);
      // When the wipe is not confirmed, nothing has been written yet; the loop fetches the session
      // again and decides from the new plan.
      if (AskBeforeWiping(*plan, *choice, disk) && !confirmWipe(*plan, *disks, disk)) continue;
      if (auto d = deploy(*plan, disk); !d) {
        // deploy sets runningStep_ before it begins each step, so the failure is booked on the
        // step that was under way.
        report(runningStep_, "failed", -1, d.error().Message(), "failed");
        return Failf(msg::kDeployFailed, d.error().Message());
      }
      header(msg::kRestartingTitle, Colour::kLightGreen, fmt::format(msg::kApplied, plan->ComputerName));
      sys_.Sleep(limits::kRestartPause);
      wpeutil("reboot");
      return {};
    } else if (s == "queued") {
      header(msg::kQueuedTitle, Colour::kYellow, plan->Message);
      handleKeys(false);
    } else if (s == "waiting") {
      header(msg::kWaitingTitle, Colour::kYellow, ownBoot() ? msg::kWaitingTextOwnBoot : msg::kWaitingText);
      if (handleKeys(true, ownBoot())) choose();
    } else if (s == "cancelled") {
      header(msg::kCancelledTitle, Colour::kYellow, msg::kCancelledText);
      handleKeys(false);
    } else {
      // A status this agent does not know is shown by name and polling goes on, so a new server
      // state does not stop the machine.
      header(msg::kStatusTitle + s, Colour::kYellow, plan->Message);
      handleKeys(false);
    }
  }
  return {};
}

// Waits for at most one line and returns true only for "C" on a page that offers the choice. The
// line is trimmed and upper-cased first, so " r " counts as "R". R and S work on every page that
// calls this, whatever the flags.
bool WinPEAgent::handleKeys(bool offerChoice, bool leaving) {
  auto line = sys_.WaitLine(limits::kKeyWait);
  if (!line) return false;
  std::string key = ToUpper(TrimSpace(*line));
  if (key == "C" && offerChoice) return true;
  if (key == "R" && leaving) {
    // The deployment ends on the server, which then leaves the machine to boot its disk.
    IgnoreError(Retry(sys_, limits::kWinPEReportAttempts, limits::kWinPEReportDelay,
                      [&]() -> Status {
                        auto r = client_->Do("POST", "/api/agent/leave");
                        if (!r) return std::unexpected(r.error());
                        return {};
                      }),
                "refused (a build was assigned meanwhile) or not heard, the restart goes ahead all the same");
  }
  // Also reached after the leave request above, which has to be sent before the restart cuts the
  // connection.
  if (key == "R") wpeutil("reboot");
  if (key == "S") wpeutil("shutdown");
  return false;
}

namespace {

// A number from 1 to n typed by the technician, or 0.
std::size_t pick(const std::string& line, std::size_t n) {
  // The limit of four characters keeps v at 9999 or below, so it cannot overflow. With n = 5, "3"
  // gives 3 and "007" gives 0 because 7 is above n, while "12", "3a" and " 3" all give 0 as well.
  std::size_t v = 0;
  if (line.empty() || line.size() > 4) return 0;
  for (char c : line) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  return v >= 1 && v <= n ? v : 0;
}

}  // namespace

// Returns nothing to the caller: a selection is posted to the server, and loop sees its effect
// when it next fetches the session. If the choices cannot be fetched or decoded, it goes quietly
// back to the waiting page.
void WinPEAgent::choose() {
  // Waiting at the keyboard without a limit: the technician is in front of the machine.
  auto readLine = [&]() -> std::optional<std::string> {
    // An hour without input just starts another wait, so the result always holds a line and the
    // callers below can dereference it unchecked.
    for (;;) {
      if (auto l = sys_.WaitLine(std::chrono::hours(1))) return l;
    }
  };
  auto r = client_->Do("GET", "/api/agent/choices");
  if (!r) return;
  auto clients = DecodeChoices(*r);
  if (!clients) return;
  if (clients->empty()) {
    header(msg::kNoClientsTitle, Colour::kBrightWhite, msg::kNoClientsText);
    (void)readLine();
    return;
  }
  for (;;) {
    std::string list;
    for (std::size_t i = 0; i < clients->size(); ++i) list += fmt::format(msg::kChoiceLine, i + 1, (*clients)[i].Name);
    header(msg::kChooseClient, Colour::kBrightWhite, "");
    sys_.Write("\n" + list + msg::kChoicePrompt, Colour::kGrey);
    auto line = readLine();
    if (EqualFold(*line, "B")) return;
    std::size_t ci = pick(*line, clients->size());
    if (ci == 0) continue;
    const auto& client = (*clients)[ci - 1];
    // Zero means no build chosen yet. Leaving the inner loop with "B" keeps it at zero, which
    // leads back to the client list. For a client without builds pick always gives 0, so "B" is
    // the only way out.
    std::size_t bi = 0;
    while (bi == 0) {
      std::string builds;
      for (std::size_t i = 0; i < client.Builds.size(); ++i) {
        builds += fmt::format(msg::kChoiceLine, i + 1, client.Builds[i].Name);
      }
      header(msg::kChooseBuild + client.Name, Colour::kBrightWhite, "");
      sys_.Write("\n" + builds + msg::kChoicePrompt, Colour::kGrey);
      auto b = readLine();
      if (EqualFold(*b, "B")) break;
      bi = pick(*b, client.Builds.size());
    }
    if (bi == 0) continue;
    header(msg::kNameTitle, Colour::kBrightWhite, msg::kNameText);
    sys_.Write(msg::kNamePrompt, Colour::kGrey);
    auto name = readLine();
    // Goes back to the client list, not to the builds. A computer name of just "B" therefore
    // cannot be entered here.
    if (EqualFold(*name, "B")) continue;
    // The lists on screen count from 1 and the vectors from 0, so typing 2 selects Builds[1].
    std::string body = EncodeSelect(client.ID, client.Builds[bi - 1].ID, *name);
    if (auto sel = client_->Do("POST", "/api/agent/select", &body); !sel) {
      header(msg::kAssignFailedTitle, Colour::kLightRed, sel.error().Message() + msg::kAssignFailedTail);
      (void)readLine();
    }
    return;
  }
}

void WinPEAgent::announce(const WinPEPlan& plan, const char* stepName) {
  header(fmt::format(msg::kDeployingTitle, plan.ComputerName), Colour::kLightCyan,
         fmt::format(msg::kDeployingText, plan.ClientName, plan.BuildName, stepName));
}

// With the windows letter W, "\\olvenk" becomes "W:\\olvenk". The result is only right once
// stepDisk has stored the letters it chose.
std::string WinPEAgent::onWindows(std::string_view rest) const {
  return std::string(1, letters_.windows) + ":" + std::string(rest);
}

// The progress figures share one scale across the steps: 2 to 5 for identify and disk, 6 to 80 for
// the image, 81 to 88 for drivers, 89 to 92 for configure, then 93. A failure in disk, image or
// configure ends the deployment, while a driver failure does not.
Status WinPEAgent::deploy(const WinPEPlan& plan, const model::Disk& disk) {
  runningStep_ = "identify";
  announce(plan, msg::kStepIdentify);
  report("identify", "running", 2, msg::kStepIdentify, "running");
  report("identify", "done", 3, msg::kIdentified);

  runningStep_ = "disk";
  announce(plan, msg::kStepDisk);
  report("disk", "running", 4, msg::kStepDisk, "running");
  if (auto st = stepDisk(disk); !st) return st;
  report("disk", "done", 5,
         storageNote_.empty() ? std::string(msg::kDiskReady) : fmt::format(msg::kDiskReadyWithDriver, storageNote_));

  runningStep_ = "image";
  announce(plan, msg::kStepImage);
  report("image", "running", 6, msg::kStepImage, "running");
  if (auto st = stepImage(plan); !st) return st;
  report("image", "done", 80, msg::kWindowsApplied);

  runningStep_ = "drivers";
  announce(plan, msg::kStepDrivers);
  report("drivers", "running", 81, msg::kStepDrivers, "running");
  // A pack marked "firstboot-msi" is not unpacked here; the step is reported as skipped, just as
  // when the plan names no pack.
  if (!plan.Drivers || plan.Drivers->Extract == "firstboot-msi") {
    report("drivers", "skipped", 88, msg::kNoDriverPack);
  } else if (auto st = stepDrivers(plan); !st) {
    logf(fmt::format(msg::kDriversNotAdded, st.error().Message()));
    // The step fails but the overall status stays "running", because Windows can still be finished
    // without the pack. The log line is written first so that it travels with this report.
    report("drivers", "failed", 88, msg::kDriverPackFailed + st.error().Message(), "running");
  } else {
    report("drivers", "done", 88, msg::kDriversAdded);
  }

  runningStep_ = "configure";
  announce(plan, msg::kStepConfigure);
  report("configure", "running", 89, msg::kStepConfigure, "running");
  if (auto st = stepConfigure(plan); !st) return st;
  report("configure", "done", 92, msg::kConfigured);

  runningStep_ = "setup";
  report("setup", "running", 93, msg::kRestartingSetup, "running");
  return {};
}

Status WinPEAgent::stepDisk(const model::Disk& disk) {
  // Letters held by the disk's own volumes come free when it is cleaned.
  std::string used;
  for (char letter : sys_.DriveLetters()) {
    // If C sits on target disk 0 and D on disk 1, only D counts as used, and C may be handed out
    // again.
    if (sys_.VolumeDisk(letter) != disk.Index) used.push_back(letter);
  }
  auto letters = ChooseLetters(used);
  if (!letters) return Failf(msg::kPartitionFailed, letters.error().Message(), "");
  // Stored before the script is built, since the script and all later paths must agree on the
  // letters.
  letters_ = *letters;
  bool uefi = hw_.Firmware == "uefi";
  logf(fmt::format(msg::kPartitioning, disk.Index, uefi ? "UEFI/GPT" : "BIOS/MBR"));
  std::string output;
  if (auto r = winsys::Diskpart(sys_, DiskpartScript(disk.Index, uefi, letters_), &output); !r) {
    return Failf(msg::kPartitionFailed, r.error().Message(), LastLines(output, limits::kOutputTailLines));
  }
  sys_.Sleep(limits::kPartitionSettle);
  std::error_code ec;
  // Making the scratch folder also proves that the Windows partition has come up under its letter
  // and can be written to; an error here is reported as a missing partition.
  fs::create_directories(sys_.Local(onWindows(kScratch)), ec);
  if (ec) return Failf(msg::kNoWindowsPartition, ec.message());
  return {};
}

Status WinPEAgent::stepImage(const WinPEPlan& plan) {
  if (!plan.Image) return Failf(msg::kImageDownloadFailed, "the plan names no image");
  std::string file = onWindows(kScratch) + "\\" + SafeName(plan.Image->FileName);
  const std::int64_t size = plan.Image->Size;
  auto dl = client_->Download(
      plan.Image->URL, sys_.Local(file), size, plan.Image->SHA256, [&](std::int64_t have, std::int64_t total) {
        // The test keeps an unknown total out of the division. The download fills 6 to 45 of the
        // scale: at half the size, 39 * 1 / 2 is 19, which gives 25.
        if (total > 0) {
          report("image", "running", 6 + 39 * have / total, fmt::format(msg::kDownloadingMB, have >> 20, total >> 20));
        } else {
          sys_.Write(fmt::format(msg::kDownloadingLine, have >> 20), Colour::kGrey);
        }
      });
  if (!dl) return Failf(msg::kImageDownloadFailed, dl.error().Message());

  // Images in a WIM are numbered from 1, so an unset or negative index falls back to the first.
  std::int64_t index = plan.EditionIndex < 1 ? 1 : plan.EditionIndex;
  logf(fmt::format(msg::kApplyingEdition, index));
  report("image", "running", 45, msg::kApplying);
  int last = -1;
  winsys::RunOptions opts;
  // Called for each output line. The percentage is cut to a whole number and repeats are dropped;
  // last starts at -1 so that 0 gets through. Only multiples of 5 go to the server, mapped onto 45
  // to 80: 20 percent gives 45 + 7 = 52, and 100 gives 80.
  opts.onLine = [&](std::string_view line) {
    auto pct = ParseDismProgress(line);
    if (!pct) return;
    int p = static_cast<int>(*pct);
    if (p == last) return;
    last = p;
    sys_.Write(fmt::format(msg::kApplyingLine, p), Colour::kGrey);
    if (p % 5 == 0) report("image", "running", 45 + 35 * p / 100, fmt::format(msg::kApplyingPercent, p));
  };
  auto r = sys_.Run(
      "dism.exe",
      {"/Apply-Image", "/ImageFile:" + file, fmt::format("/Index:{}", index), "/ApplyDir:" + onWindows("\\")}, opts);
  if (!r) return Failf(msg::kApplyFailed, -1, r.error().Message(), "");
  if (r->exitCode != 0) {
    return Failf(msg::kApplyFailed, r->exitCode, fmt::format(msg::kExitStatus, r->exitCode),
                 LastLines(r->output, limits::kOutputTailLines));
  }
  std::error_code ec;
  // Frees the image's space on the new partition before drivers are unpacked there. An error is
  // ignored, as stepConfigure removes the whole scratch folder at the end.
  fs::remove(sys_.Local(file), ec);
  return {};
}

// For an extraction command, success is judged by whether files turned up in dest, not by its exit
// code, so a tool that ends with a nonzero code after unpacking still passes. Exit code and output
// are kept only for the message about an empty folder.
Status WinPEAgent::unpackDriverPack(const AgentFileRef& ref, const std::string& file, const std::string& dest) {
  std::error_code ec;
  fs::create_directories(sys_.Local(dest), ec);
  std::int64_t exitCode = 0;
  std::string output;
  if (ref.Extract == "zip") {
    if (auto st = Unzip(sys_.Local(file), sys_.Local(dest)); !st) return st;
  } else {
    // Both the file and the folder are our own paths built from a cleaned name, so the command
    // the server chose keeps its meaning.
    auto r = sys_.RunRaw(ExpandExtract(ref.Extract, file, dest));
    if (r) {
      exitCode = r->exitCode;
      output = r->output;
    } else {
      exitCode = -1;
      output = r.error().Message();
    }
  }
  if (!folderHasFiles(sys_.Local(dest))) {
    return Failf(msg::kExtractEmpty, exitCode, LastLines(output, limits::kOutputTailLines));
  }
  return {};
}

// Expects plan.Drivers to be set; deploy checks that before calling.
Status WinPEAgent::stepDrivers(const WinPEPlan& plan) {
  const AgentFileRef& ref = *plan.Drivers;
  const std::string scratch = onWindows(kScratch);
  std::string file = scratch + "\\" + SafeName(ref.FileName);
  std::string dest = scratch + "\\drivers";
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove(sys_.Local(file), ec);
    fs::remove_all(sys_.Local(dest), ec);
    fs::remove_all(sys_.Local(scratch + "\\scratch"), ec);
  };
  // The pack fetched for its storage drivers moves from the RAM disk to the new partition.
  std::error_code ec;
  // Copies and then deletes, because a rename does not work across volumes. If the copy fails, the
  // pack is downloaded again instead.
  if (!driverPackFile_.empty() &&
      fs::copy_file(sys_.Local(driverPackFile_), sys_.Local(file), fs::copy_options::overwrite_existing, ec)) {
    fs::remove(sys_.Local(driverPackFile_), ec);
    driverPackFile_.clear();
  } else if (auto dl = client_->Download(ref.URL, sys_.Local(file), ref.Size, ref.SHA256,
                                         [&](std::int64_t have, std::int64_t t) {
                                           sys_.Write(fmt::format(msg::kDownloadingDrivers, have >> 20, t >> 20),
                                                      Colour::kGrey);
                                         });
             !dl) {
    cleanup();
    return dl;
  }
  logf(fmt::format(msg::kExtracting, SafeName(ref.FileName)));
  if (auto st = unpackDriverPack(ref, file, dest); !st) {
    cleanup();
    return st;
  }
  logf(msg::kAddingDrivers);
  // DISM's default scratch space is Windows PE's small RAM disk; large packs need room.
  fs::create_directories(sys_.Local(scratch + "\\scratch"), ec);
  // "/Recurse" makes DISM look for .inf files in the subfolders too.
  auto r = sys_.Run("dism.exe", {"/Image:" + onWindows("\\"), "/Add-Driver", "/Driver:" + dest, "/Recurse",
                                 "/ScratchDir:" + scratch + "\\scratch"});
  // Runs before the result is looked at, so the pack and its files are removed on success and
  // failure alike.
  cleanup();
  if (!r) return Failf(msg::kAddDriversFailed, -1, r.error().Message());
  if (r->exitCode != 0) {
    return Failf(msg::kAddDriversFailed, r->exitCode, LastLines(r->output, limits::kOutputTailLines));
  }
  return {};
}

Status WinPEAgent::stepConfigure(const WinPEPlan& plan) {
  std::error_code ec;
  fs::create_directories(sys_.Local(onWindows("\\Windows\\Panther")), ec);
  if (ec) return Failf(msg::kUnattendFailed, ec.message());
  // Windows Setup looks for its answer file in the Panther folder when the applied image first
  // starts.
  if (auto st = WriteWhole(sys_.Local(onWindows("\\Windows\\Panther\\unattend.xml")), plan.Unattend); !st) {
    return Failf(msg::kUnattendFailed, st.error().Message());
  }
  const char* fw = hw_.Firmware == "uefi" ? "UEFI" : "BIOS";
  // The "/f" value has to match the layout stepDisk made; both come from hw_.Firmware. The boot
  // files go to the system partition, not to the Windows one.
  auto bcd = sys_.Run("bcdboot.exe", {onWindows("\\Windows"), "/s", std::string(1, letters_.system) + ":", "/f", fw});
  if (!bcd) return Failf(msg::kBcdbootFailed, -1, bcd.error().Message(), "");
  if (bcd->exitCode != 0) {
    return Failf(msg::kBcdbootFailed, bcd->exitCode, fmt::format(msg::kExitStatus, bcd->exitCode),
                 LastLines(bcd->output, limits::kOutputTailLines));
  }
  // Logs its own failures and returns nothing, as Windows starts without a recovery environment.
  setUpRecovery();
  const std::string folder = onWindows(kFirstbootFolder);
  fs::create_directories(sys_.Local(folder), ec);
  if (!plan.Firstboot) return Failf(msg::kFirstbootDownloadFailed, "the plan names no first-boot agent");
  std::string exe = folder + "\\olvenk-firstboot.exe";
  if (auto dl = client_->Download(plan.Firstboot->URL, sys_.Local(exe), plan.Firstboot->Size, plan.Firstboot->SHA256);
      !dl) {
    return Failf(msg::kFirstbootDownloadFailed, dl.error().Message());
  }
  DeployConfig dc{client_->Server(), client_->Token()};
  // Holds the server address and the session token for the first-boot agent.
  if (auto st = sys_.WriteRestricted(folder + "\\deploy.json", EncodeDeployConfig(dc)); !st) return st;
  fs::create_directories(sys_.Local(onWindows("\\Windows\\Setup\\Scripts")), ec);
  // Windows runs SetupComplete.cmd at the end of its setup. The paths use %ProgramData%, expanded
  // at that time, because the letter Windows has in Windows PE need not be the one it gives
  // itself.
  std::string cmd =
      "@echo off\r\n\"%ProgramData%\\OLVENK\\olvenk-firstboot.exe\" install >> "
      "\"%ProgramData%\\OLVENK\\setupcomplete.log\" 2>&1\r\n";
  if (auto st = WriteWhole(sys_.Local(onWindows("\\Windows\\Setup\\Scripts\\SetupComplete.cmd")), cmd); !st) return st;
  // A failure is only logged, since SetupComplete.cmd, already written above, calls the agent's
  // install command as well.
  if (auto st = registerFirstbootService(); !st) logf(fmt::format(msg::kPreRegisterFailed, st.error().Message()));
  fs::remove_all(sys_.Local(onWindows(kScratch)), ec);
  return {};
}

void WinPEAgent::setUpRecovery() {
  const std::string winre = onWindows("\\Windows\\System32\\Recovery\\Winre.wim");
  std::error_code ec;
  if (!fs::exists(sys_.Local(winre), ec)) {
    logf(msg::kRecoveryMissing);
    return;
  }
  const std::string folder = std::string(1, letters_.recovery) + ":\\Recovery\\WindowsRE";
  fs::create_directories(sys_.Local(folder), ec);
  // The copy is tried only if the folder was made, and ec carries the error of whichever step
  // failed to the single check below.
  if (!ec)
    fs::copy_file(sys_.Local(winre), sys_.Local(folder + "\\Winre.wim"), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    logf(fmt::format(msg::kRecoveryFailed, ec.message()));
    return;
  }
  // Runs the applied system's own reagentc, with "/target" pointing it at that offline Windows and
  // not at Windows PE.
  auto r = sys_.Run(onWindows("\\Windows\\System32\\reagentc.exe"),
                    {"/setreimage", "/path", folder, "/target", onWindows("\\Windows")});
  if (!r || r->exitCode != 0) {
    logf(fmt::format(msg::kRecoveryFailed, fmt::format(msg::kReagentcFailed, r ? r->exitCode : -1,
                                                       r ? LastLines(r->output, 3) : r.error().Message())));
  }
}

Status WinPEAgent::registerFirstbootService() {
  auto reg = [&](const std::string& op, std::vector<std::string> args) -> Status {
    args.insert(args.begin(), op);
    auto r = sys_.Run("reg.exe", args);
    if (!r) return Failf(msg::kRegFailed, op, r.error().Message());
    if (r->exitCode != 0) return Failf(msg::kRegFailed, op, std::string(TrimSpace(r->output)));
    return {};
  };
  // If the load fails there is nothing to unload, so returning early is right here but not after
  // this line.
  if (auto st = reg("load", {kHive, onWindows("\\Windows\\System32\\config\\SYSTEM")}); !st) return st;
  struct Value {
    const char *name, *type;
    std::string data;
  };
  // Type 16 is a service in its own process, Start 2 starts it automatically and ErrorControl 1 is
  // normal error handling. ImagePath names C: and not letters_.windows, because it is read by the
  // installed Windows after the restart.
  const Value values[] = {
      {"Type", "REG_DWORD", "16"},
      {"Start", "REG_DWORD", "2"},
      {"ErrorControl", "REG_DWORD", "1"},
      {"ImagePath", "REG_EXPAND_SZ", "\"C:\\ProgramData\\OLVENK\\olvenk-firstboot.exe\" run --service"},
      {"ObjectName", "REG_SZ", "LocalSystem"},
      {"DisplayName", "REG_SZ", msg::kServiceDisplay},
  };
  Status st;
  for (const auto& v : values) {
    st = reg("add", {kServiceKey, "/v", v.name, "/t", v.type, "/d", v.data, "/f"});
    if (!st) break;
  }
  // Unloads even when an add failed, since a hive left loaded keeps its file in use. The error of
  // the add takes precedence over one from the unload.
  auto un = reg("unload", {kHive});
  if (!st) return st;
  return un;
}

// Does not return until R or S has been entered; other input and the hourly timeout just wait
// again. Callers can rely on ended_ being set afterwards.
void WinPEAgent::fatal(const std::string& text) {
  header(msg::kStoppedTitle, Colour::kLightRed, text + msg::kStoppedTail);
  while (!ended_) {
    auto line = sys_.WaitLine(std::chrono::hours(1));
    if (!line) continue;
    std::string key = ToUpper(TrimSpace(*line));
    if (key == "R") wpeutil("reboot");
    if (key == "S") wpeutil("shutdown");
  }
}

}  // namespace olvenk::agentlib
