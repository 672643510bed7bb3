// FakeSystem: a System for the native build. A folder stands for the drives, disks are records,
// every command is recorded and answered by the handler set for its program, the registry is a
// table, the console a transcript, typed lines come from a callback, and sleeping only advances
// the clock. In strict mode a program without a handler, or a disk query without disks set,
// fails and is kept as unanswered, so that a test sees every outside call it did not foresee.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "winsys/winsys.h"

namespace olvenk::winsys {

class FakeSystem final : public System {
 public:
  struct Command {
    std::string program;  // as given ("diskpart.exe"); "cmd.exe" for RunRaw
    std::vector<std::string> args;
    std::string raw;  // the command line of RunRaw and Start, or the argument line of RunVerbatim
    // "program arg arg ..." (or the raw line): the form tests compare.
    std::string Text() const;
  };
  using Handler = std::function<RunResult(FakeSystem&, const Command&)>;

  // Drive "W:" is the folder root/W.
  explicit FakeSystem(std::filesystem::path root);

  // Answers every run of program (matched by its lower-case file name, ".exe" assumed when it has
  // no extension; "cmd.exe" also answers RunRaw). Programs without a handler fail to start
  // (strict mode, the default) or exit 0 silently.
  void Handle(const std::string& program, Handler h);
  // Every command so far, in order (RunRaw and Start included).
  std::vector<Command> Commands() const;
  // The Text() of the commands whose program matches, in order.
  std::vector<std::string> CommandsOf(const std::string& program) const;
  // The script a "diskpart.exe /s <file>" command ran (read when it ran).
  std::vector<std::string> DiskpartScripts() const;

  void SetRegString(Root root, const std::string& key, const std::string& name, const std::string& value);
  void SetRegDWORD(Root root, const std::string& key, const std::string& name, std::uint32_t value);
  void DeleteRegKey(Root root, const std::string& key);

  // What the console shows since it was last cleared, and everything ever written.
  std::string Screen() const;
  std::string Transcript() const;
  std::vector<std::string> Titles() const;
  // The files written through WriteRestricted (Windows paths).
  std::set<std::string> RestrictedFiles() const;
  std::chrono::milliseconds Slept() const;
  // Each Sleep in order (the waits for typed lines included).
  std::vector<std::chrono::milliseconds> Sleeps() const;

  // Calls that strict mode refused ("diskpart.exe /s X:\\Temp\\...", "Disks"), in order.
  std::vector<std::string> Unanswered() const;

  // Strict by default: every outside call a test did not foresee fails it.
  bool strict = true;
  // The machine. Disks are none until set (an error in strict mode); volumes maps drive letters
  // to the disk that holds them.
  std::optional<std::vector<PhysicalDisk>> disks;
  std::map<char, std::int64_t> volumes;
  std::string smbios;
  bool uefi = true;
  std::int64_t memoryMB = 8192;
  NetInfo net{"52:54:00:12:34:56", "127.0.0.1"};
  std::string self = "X:\\Windows\\System32\\olvenk-agent.exe";
  std::string localTime = "2026-01-02 03:04:05";
  // Asked at every WaitLine: a typed line, or none (then the wait's time passes).
  std::function<std::optional<std::string>(FakeSystem&)> typist;

  void SetEnv(const std::string& name, const std::string& value);

  Result<RunResult> Run(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options = {}) override;
  Result<RunResult> RunVerbatim(const std::string& program, const std::string& argumentLine,
                                const RunOptions& options = {}) override;
  Result<RunResult> RunRaw(const std::string& commandLine, const RunOptions& options = {}) override;
  Status Start(const std::string& commandLine) override;
  std::filesystem::path Local(std::string_view windowsPath) override;
  Status WriteRestricted(const std::string& windowsPath, std::string_view data) override;
  std::string TempDir() override { return "X:\\Temp"; }
  std::string SelfPath() override { return self; }
  Result<std::vector<PhysicalDisk>> Disks() override;
  std::optional<std::int64_t> VolumeDisk(char letter) override;
  // X: and the letters whose folders exist.
  std::string DriveLetters() override;
  bool IsUEFI() override { return uefi; }
  Result<std::string> SMBIOS() override;
  std::int64_t MemoryMB() override { return memoryMB; }
  Result<NetInfo> Network() override { return net; }
  Result<std::string> RegString(Root root, std::string_view key, std::string_view value) override;
  Result<std::uint32_t> RegDWORD(Root root, std::string_view key, std::string_view value) override;
  bool RegKeyExists(Root root, std::string_view key, std::string_view value) override;
  std::string Getenv(std::string_view name) override;
  // %ProgramData% as set with Setenv, else "C:\\ProgramData".
  std::string ProgramData() override;
  std::chrono::steady_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds d) override;
  std::string LocalTimeText() override { return localTime; }
  void Title(std::string_view text) override;
  void Clear() override;
  void Write(std::string_view text, int colour) override;
  std::optional<std::string> WaitLine(std::chrono::milliseconds timeout) override;

 private:
  struct RegValue {
    bool isString = true;
    std::string text;
    std::uint32_t number = 0;
  };
  using RegKey = std::map<std::string, RegValue>;  // value names lower-cased
  std::string regPath(Root root, std::string_view key) const;
  Result<RunResult> answer(Command c, const RunOptions& options);

  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Command> commands_;
  std::vector<std::string> diskpartScripts_;
  std::map<std::string, RegKey> registry_;  // "hklm\software\..." lower-cased
  std::map<std::string, std::string> env_;  // names lower-cased
  std::string screen_, transcript_;
  std::vector<std::string> titles_;
  std::set<std::string> restricted_;
  std::chrono::milliseconds slept_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> unanswered_;
};

}  // namespace olvenk::winsys
