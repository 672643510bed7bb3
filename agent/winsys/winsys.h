// System: the Windows facilities the agents use (programs, files, disks, firmware, registry,
// console, clock), and the helpers built on them (Diskpart, WaitForNetwork, ParseRoot).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "winsys/disks.h"

namespace olvenk::winsys {

struct RunOptions {
  // The program and every process it started are ended when it runs longer (zero: no limit).
  std::chrono::milliseconds timeout{0};
  // Called with each line of output as it arrives (lines end at CR or LF; empty ones are skipped).
  std::function<void(std::string_view line)> onLine;
};

struct RunResult {
  std::int64_t exitCode = 0;
  // Standard output and error together, as UTF-8.
  std::string output;
  // The time limit ended the program (exitCode is then meaningless).
  bool timedOut = false;
};

// Registry roots ("HKEY_LOCAL_MACHINE", "HKLM", ...).
enum class Root { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// The first network interface that is up, not a loopback, has a six-byte hardware address and an
// IPv4 address: "aa:bb:cc:dd:ee:ff" and "192.168.1.20".
struct NetInfo {
  std::string mac;
  std::string ip;
};

// Console text attributes used by the agents' pages.
enum Colour : int {
  kDarkGrey = 8,
  kGrey = 7,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kBrightWhite = 15,
};

// The machine the agent runs on. Paths given to and taken from it are Windows paths
// ("W:\olvenk\install.wim"); Local turns one into the path of the file that stands for it.
class System {
 public:
  virtual ~System() = default;

  // Runs program (a bare name is looked up in the system folder, then in PATH) with args quoted
  // the way the C runtime reads them back; captures standard output and error. Fails only when
  // the program cannot be started; a non-zero exit is a result. The program runs in a job with
  // every process it starts: the run ends when the program has exited and its output is closed
  // (by the processes it started as well), or at the time-out, when the whole job is ended.
  // Whatever the job still holds when the run ends is ended with it.
  virtual Result<RunResult> Run(const std::string& program, const std::vector<std::string>& args,
                                const RunOptions& options = {}) = 0;
  // The same with the arguments as one text that reaches the program unchanged (for programs
  // that read their command line themselves, as msiexec does).
  virtual Result<RunResult> RunVerbatim(const std::string& program, const std::string& argumentLine,
                                        const RunOptions& options = {}) = 0;
  // Runs `cmd.exe /d /s /c "<commandLine>"`, the line reaching cmd.exe unchanged.
  virtual Result<RunResult> RunRaw(const std::string& commandLine, const RunOptions& options = {}) = 0;
  // Starts a command line without waiting for it or capturing anything.
  virtual Status Start(const std::string& commandLine) = 0;

  // The local file for a Windows path.
  virtual std::filesystem::path Local(std::string_view windowsPath) = 0;
  // Writes data to the file atomically (a ".tmp" beside it, then a rename) so that only the local
  // system account and administrators can read it.
  virtual Status WriteRestricted(const std::string& windowsPath, std::string_view data) = 0;
  // The folder for temporary files (a Windows path).
  virtual std::string TempDir() = 0;
  // This program's own file (a Windows path).
  virtual std::string SelfPath() = 0;

  // Every physical disk (\\.\PhysicalDriveN) with its storage properties, size and partitions.
  // Fails only when the disks cannot be listed at all; a disk whose properties cannot be read is
  // listed with what could be read.
  virtual Result<std::vector<PhysicalDisk>> Disks() = 0;
  // The disk that holds the volume of a drive letter, or none (no such volume, or not on one disk).
  virtual std::optional<std::int64_t> VolumeDisk(char letter) = 0;
  // The drive letters in use, in upper case ("CDX").
  virtual std::string DriveLetters() = 0;

  // True on UEFI firmware: the firmware type of the running system, or when that cannot be asked,
  // the DWORD PEFirmwareType under SYSTEM\CurrentControlSet\Control (missing counts as 1); 2 is UEFI.
  virtual bool IsUEFI() = 0;
  // The raw SMBIOS table as Windows returns it for the 'RSMB' firmware table.
  virtual Result<std::string> SMBIOS() = 0;
  // Installed memory in MB (0 when unknown).
  virtual std::int64_t MemoryMB() = 0;
  virtual Result<NetInfo> Network() = 0;

  // Registry values in the 64-bit view; a missing key or value, or one of another type, fails.
  virtual Result<std::string> RegString(Root root, std::string_view key, std::string_view value) = 0;
  virtual Result<std::uint32_t> RegDWORD(Root root, std::string_view key, std::string_view value) = 0;
  // The key exists and, when value is not empty, holds that value.
  virtual bool RegKeyExists(Root root, std::string_view key, std::string_view value) = 0;

  // An environment variable ("" when unset).
  virtual std::string Getenv(std::string_view name) = 0;
  // The all-users data folder ("C:\\ProgramData" on a standard install), from the system's known
  // folders rather than the environment, which a service may be given differently.
  virtual std::string ProgramData() = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds d) = 0;
  // The local time as "2006-01-02 15:04:05".
  virtual std::string LocalTimeText() = 0;

  // Console: the window title, clearing it, text in a colour, and one typed line (trimmed) when
  // one comes within the timeout. Lines are read in the background and queued, so none is lost
  // between calls.
  virtual void Title(std::string_view text) = 0;
  virtual void Clear() = 0;
  virtual void Write(std::string_view text, int colour) = 0;
  virtual std::optional<std::string> WaitLine(std::chrono::milliseconds timeout) = 0;
};

// Writes script to a temporary "olvenk-diskpart-*.txt", runs "diskpart.exe" "/s" with it and deletes
// it; returns the output. A non-zero exit fails with "diskpart exited with code %d" (the output is
// still returned in out when given).
Result<std::string> Diskpart(System& sys, std::string_view script, std::string* out = nullptr);

// Calls probe until it succeeds, sleeping 3 seconds between attempts; once budget has passed the
// probe's last error is returned.
Status WaitForNetwork(System& sys, std::chrono::milliseconds budget, const std::function<Status()>& probe);

// "HKEY_LOCAL_MACHINE\SOFTWARE\X", "HKLM:\SOFTWARE\X", "HKCU\X" ... into root and key. Long and
// short root names in any case, followed by "\" or ":" (and an optional "\" after ":"). Fails with
// "unknown registry root in %q".
Result<std::pair<Root, std::string>> ParseRoot(std::string_view path);

// Paths from and to UTF-8 text, the same on every host.
std::filesystem::path PathFromUTF8(std::string_view s);
std::string UTF8FromPath(const std::filesystem::path& p);

}  // namespace olvenk::winsys
