// WinPEAgent: the machine's disks — what Windows reports about them, the storage drivers that show
// disks behind a controller, and the wipe question that names the disk.
#include <algorithm>
#include <filesystem>
#include <set>

#include "agentlib/files.h"
#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "agentlib/safe_name.h"
#include "agentlib/tool_output.h"
#include "agentlib/winpe_agent.h"
#include "base/strings.h"

namespace olvenk::agentlib {
namespace {

namespace fs = std::filesystem;
using winsys::Colour;

// The .inf files below dir whose class is a storage controller's, in path order.
std::vector<fs::path> storageInfs(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error code overload keeps a missing or unreadable folder from throwing: the loop ends and
  // the files found so far are returned, possibly none.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || !EqualFold(it->path().extension().string(), ".inf")) continue;
    // An .inf that cannot be read is classed from empty text, so one bad file does not stop the
    // walk.
    if (IsStorageClass(InfClass(ReadWhole(it->path()).value_or("")))) out.push_back(it->path());
  }
  // Directory iteration has no guaranteed order; sorting makes the load order, and with it the
  // first note kept in storageNote_, repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<model::Disk>> WinPEAgent::listDisks() {
  auto raw = sys_.Disks();
  if (!raw) return Failf(msg::kCannotListDisks, raw.error().Message());
  // A readable Windows is one whose registry hive is there; its disk is the one holding the
  // volume of its drive letter.
  std::set<std::int64_t> windowsOn;
  for (char letter : sys_.DriveLetters()) {
    // X: is the RAM drive of Windows PE, which has a SYSTEM hive of its own and would otherwise
    // count as an installed Windows.
    if (letter < 'C' || letter == 'X') continue;
    std::error_code ec;
    if (!fs::exists(sys_.Local(std::string(1, letter) + ":\\Windows\\System32\\config\\SYSTEM"), ec)) continue;
    // Two Windows volumes on one disk collapse into one entry: C: and D: both on disk 0 give {0}.
    // A letter without a known disk is skipped.
    if (auto disk = sys_.VolumeDisk(letter)) windowsOn.insert(*disk);
  }
  return DescribeDisks(*raw, windowsOn, sys_.VolumeDisk('X'));
}

void WinPEAgent::loadStorageDrivers(const WinPEPlan& plan) {
  // Set before any early return, so a plan without a usable pack or a failed download also counts
  // as the one attempt.
  storageTried_ = true;
  if (!plan.Drivers || plan.Drivers->Extract == "firstboot-msi") return;
  const AgentFileRef& ref = *plan.Drivers;
  const std::string dir = sys_.TempDir() + "\\olvenk-drivers";
  const std::string file = dir + "\\" + SafeName(ref.FileName);
  const std::string unpacked = dir + "\\storage";
  header(msg::kStorageTitle, Colour::kLightCyan, fmt::format(msg::kStorageText, SafeName(ref.FileName)));
  std::error_code ec;
  fs::create_directories(sys_.Local(dir), ec);
  auto dl = client_->Download(ref.URL, sys_.Local(file), ref.Size, ref.SHA256, [&](std::int64_t have, std::int64_t t) {
    // Shifting by 20 turns bytes into whole MiB: 157286400 is shown as 150.
    sys_.Write(fmt::format(msg::kDownloadingDrivers, have >> 20, t >> 20), Colour::kGrey);
  });
  if (!dl) {
    logf(fmt::format(msg::kStorageDownloadFailed, dl.error().Message()));
    fs::remove_all(sys_.Local(dir), ec);
    return;
  }
  // Recorded before unpacking, so the download stays known and on disk even if unpacking fails;
  // only the unpacked folder is removed then.
  driverPackFile_ = file;
  if (auto st = unpackDriverPack(ref, file, unpacked); !st) {
    logf(fmt::format(msg::kStorageUnpackFailed, st.error().Message()));
    fs::remove_all(sys_.Local(unpacked), ec);
    return;
  }
  auto indices = [&] {
    std::set<std::int64_t> out;
    if (auto d = sys_.Disks()) {
      for (const auto& x : *d) out.insert(x.index);
    }
    return out;
  };
  const fs::path root = sys_.Local(unpacked);
  for (const auto& inf : storageInfs(root)) {
    const std::string name = winsys::UTF8FromPath(inf.filename());
    // drvload.exe gets a Windows path rebuilt from the part below root: net/a.inf becomes
    // ...\olvenk-drivers\storage\net\a.inf.
    const std::string windowsPath =
        unpacked + "\\" + ReplaceAll(winsys::UTF8FromPath(fs::relative(inf, root, ec)), "/", "\\");
    // Taken anew for each driver, so a disk is credited to the driver whose load made it appear.
    auto before = indices();
    auto r = sys_.Run("drvload.exe", {windowsPath});
    if (!r || r->exitCode != 0) {
      // An exit code of -1 in the log means drvload.exe gave no result at all. Either way the next
      // driver is still tried.
      logf(fmt::format(msg::kDrvloadFailed, name, r ? r->exitCode : -1,
                       r ? LastLines(r->output, 1) : r.error().Message()));
      continue;
    }
    auto raw = sys_.Disks();
    if (!raw) continue;
    for (const auto& d : DescribeDisks(*raw, {}, std::nullopt)) {
      if (before.contains(d.Index)) continue;
      std::string note = fmt::format(msg::kStorageMadeVisible, name, DescribeDisk(d));
      logf(note);
      // Every new disk is logged, but only the first note is kept.
      if (storageNote_.empty()) storageNote_ = note;
    }
  }
  // Only the unpacked copy goes; the pack itself stays at driverPackFile_.
  fs::remove_all(root, ec);
}

// Returns true only for the typed word. False covers a timeout, a restart, another disk and any
// other text, so the caller has to look at picked_ to learn whether a disk was named.
bool WinPEAgent::confirmWipe(const WinPEPlan& plan, const std::vector<model::Disk>& disks, const model::Disk& chosen) {
  std::size_t usable = 0;
  std::string list;
  for (const auto& d : disks) {
    usable += d.Usable ? 1 : 0;
    if (d.Index == chosen.Index) list += fmt::format(msg::kWipeDiskChosen, DescribeDisk(d));
    else if (d.Usable) list += fmt::format(msg::kWipeDiskOther, DescribeDisk(d));
    else list += fmt::format(msg::kWipeDiskUnusable, DescribeDisk(d), d.Reason);
  }
  // Another disk is offered only while the plan leaves the choice open: two usable disks with
  // DiskIndex -1 and no confirmed disk qualify, DiskIndex 0 does not.
  const bool offerOther = usable > 1 && plan.DiskIndex < 0 && !plan.ConfirmedDisk;
  const char* title = chosen.Contents == "windows" ? msg::kWipeTitle
                      : chosen.Contents == "data"  ? msg::kWipeDataTitle
                                                   : msg::kWipeChoiceTitle;
  header(title, Colour::kLightRed,
         fmt::format(msg::kWipeText, plan.ClientName, plan.BuildName, plan.ComputerName, DescribeDisk(chosen), list,
                     offerOther ? msg::kWipePickOther : ""));
  auto line = sys_.WaitLine(limits::kWipeKeyWait);
  if (!line) return false;
  std::string key = ToUpper(TrimSpace(*line));
  if (key == "R") {
    wpeutil("reboot");
    return false;
  }
  // At most three characters, all digits, so std::stoll can neither throw nor see a sign.
  if (offerOther && !key.empty() && key.size() <= 3 &&
      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t n = std::stoll(key);
    for (const auto& d : disks) {
      // A number that names no usable disk leaves picked_ as it was. Even the chosen disk's own
      // number is not consent: the method still returns false.
      if (d.Index == n && d.Usable) picked_ = n;
    }
    return false;
  }
  // key is already in upper case, so "wipe" is accepted too.
  if (key != "WIPE") return false;
  // The server learns which disk it was.
  std::string body = EncodeConfirmedDisk({chosen.Index, chosen.Serial, chosen.SizeBytes});
  IgnoreError(client_->Do("POST", "/api/agent/confirm-disk", &body),
              "the technician's word counts whatever the server answers");
  return true;
}

}  // namespace olvenk::agentlib
