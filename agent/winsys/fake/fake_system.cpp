// FakeSystem: commands recorded and answered by handlers, drives as folders, a table registry.
#include "winsys/fake/fake_system.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "base/windows_args.h"

namespace olvenk::winsys {
namespace {

// "C:\Tools\Diskpart.EXE" -> "diskpart.exe"; "cmd" -> "cmd.exe".
std::string programKey(std::string_view program) {
  std::string p = ToLower(program);
  // The folder is cut off before the dot is looked for, so a dot in a folder name does not count:
  // "C:\v1.2\tool" gives "tool.exe".
  if (auto i = p.find_last_of("\\/"); i != std::string::npos) p = p.substr(i + 1);
  if (p.find('.') == std::string::npos) p += ".exe";
  return p;
}

// A file that cannot be opened reads as empty text, without an error.
std::string readText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// The form tests compare against. A line from RunRaw or Start appears alone, one from RunVerbatim
// follows its program, and separate arguments are joined by spaces without quotes, so {"a b"} and
// {"a", "b"} look the same.
std::string FakeSystem::Command::Text() const {
  if (!raw.empty()) return program == "cmd.exe" || program == "start" ? raw : program + " " + raw;
  std::string s = program;
  for (const auto& a : args) s += " " + a;
  return s;
}

// Starts with the environment of Windows PE, where everything lies on X:. SetEnv can replace any
// of these to imitate an installed Windows.
FakeSystem::FakeSystem(std::filesystem::path root) : root_(std::move(root)) {
  SetEnv("SystemRoot", "X:\\Windows");
  SetEnv("SystemDrive", "X:");
  SetEnv("windir", "X:\\Windows");
  SetEnv("ProgramData", "X:\\ProgramData");
  SetEnv("ProgramFiles", "X:\\Program Files");
  SetEnv("ProgramFiles(x86)", "X:\\Program Files (x86)");
  SetEnv("CommonProgramFiles", "X:\\Program Files\\Common Files");
  SetEnv("PUBLIC", "X:\\Users\\Public");
}

void FakeSystem::Handle(const std::string& program, Handler h) {
  std::lock_guard lk(mu_);
  // Stored under the normalised name, so a handler for "diskpart" also answers a full path to
  // diskpart.exe. A second handler for the same program replaces the first.
  handlers_[programKey(program)] = std::move(h);
}

std::vector<FakeSystem::Command> FakeSystem::Commands() const {
  std::lock_guard lk(mu_);
  return commands_;
}

std::vector<std::string> FakeSystem::CommandsOf(const std::string& program) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& c : commands_) {
    if (programKey(c.program) == programKey(program)) out.push_back(c.Text());
  }
  return out;
}

std::vector<std::string> FakeSystem::DiskpartScripts() const {
  std::lock_guard lk(mu_);
  return diskpartScripts_;
}

// The common path of Run, RunVerbatim and RunRaw. Without a handler the command yields a default
// RunResult, or in strict mode an error; it is recorded in both cases.
Result<RunResult> FakeSystem::answer(Command c, const RunOptions& options) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    if (programKey(c.program) == "diskpart.exe" && c.args.size() == 2 && EqualFold(c.args[0], "/s")) {
      // The script is read at the time of the call, because the caller may delete or overwrite the
      // file afterwards.
      diskpartScripts_.push_back(readText(Local(c.args[1])));
    }
    commands_.push_back(c);
    if (auto it = handlers_.find(programKey(c.program)); it != handlers_.end()) h = it->second;
    if (!h && strict) {
      unanswered_.push_back(c.Text());
      return Failf("start {}: no fixture answers this program", c.program);
    }
  }
  RunResult r;
  // Called on a copy and outside the lock, so a handler can itself use methods of this object that
  // take mu_.
  if (h) r = h(*this, c);
  if (options.onLine) {
    std::string line;
    // Lines are delivered after the handler has finished. CR and LF both end a line and empty ones
    // are dropped: "10%\r20%\r\nok" gives "10%", "20%" and "ok". The added newline flushes an
    // unterminated last line.
    for (char ch : r.output + "\n") {
      if (ch == '\r' || ch == '\n') {
        if (!line.empty()) options.onLine(line);
        line.clear();
      } else {
        line.push_back(ch);
      }
    }
  }
  return r;
}

Result<RunResult> FakeSystem::Run(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options) {
  return answer(Command{program, args, ""}, options);
}

Result<RunResult> FakeSystem::RunVerbatim(const std::string& program, const std::string& argumentLine,
                                          const RunOptions& options) {
  // Handlers see the split arguments, while Text() shows the argument line exactly as it was
  // passed.
  return answer(Command{program, SplitCommandLine(argumentLine), argumentLine}, options);
}

Result<RunResult> FakeSystem::RunRaw(const std::string& commandLine, const RunOptions& options) {
  // Handlers for "cmd.exe" receive these calls; the bare command line is kept beside the arguments
  // for Text().
  return answer(Command{"cmd.exe", {"/d", "/s", "/c", "\"" + commandLine + "\""}, commandLine}, options);
}

// Only recorded: no handler runs, strict mode is not consulted and the result is success.
Status FakeSystem::Start(const std::string& commandLine) {
  std::lock_guard lk(mu_);
  commands_.push_back(Command{"start", {}, commandLine});
  return {};
}

// Maps a drive to a folder below root_: "c:\Windows\a.txt" becomes root_/C/Windows/a.txt. The
// letter is put in upper case, as DriveLetters() expects; the rest keeps its case. A path without
// a drive lands directly below root_.
std::filesystem::path FakeSystem::Local(std::string_view windowsPath) {
  std::string p = ReplaceAll(windowsPath, "\\", "/");
  std::filesystem::path out = root_;
  if (p.size() >= 2 && p[1] == ':') {
    out /= std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    p = p.substr(2);
  }
  for (const auto& part : Split(p, "/")) {
    if (!part.empty()) out /= part;
  }
  return out;
}

// Writes a temporary file beside the target and renames it, so a failed write leaves the target
// untouched. The folder must already exist, since nothing here creates it.
Status FakeSystem::WriteRestricted(const std::string& windowsPath, std::string_view data) {
  auto local = Local(windowsPath);
  auto tmp = local;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename, which Windows may refuse for an open
    // file. Permissions are narrowed before any data is written.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    std::error_code permErr;  // as on Windows, a file that cannot be restricted is still written
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 permErr);
    f << data;
    if (!f.flush()) return Failf("write {}: failed", windowsPath);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, local, ec);
  if (ec) return Failf("rename {}: {}", windowsPath, ec.message());
  std::lock_guard lk(mu_);
  // Kept in the caller's spelling and only after the rename succeeded, so RestrictedFiles() must
  // be compared with that same spelling.
  restricted_.insert(windowsPath);
  return {};
}

std::vector<std::string> FakeSystem::Unanswered() const {
  std::lock_guard lk(mu_);
  return unanswered_;
}

Result<std::vector<PhysicalDisk>> FakeSystem::Disks() {
  std::lock_guard lk(mu_);
  // A fixture wins in either mode. Without one, the answer is an empty list, or in strict mode an
  // error that Unanswered() also shows.
  if (disks) return *disks;
  if (!strict) return std::vector<PhysicalDisk>{};
  unanswered_.push_back("Disks");
  return Fail("no fixture describes the disks");
}

std::optional<std::int64_t> FakeSystem::VolumeDisk(char letter) {
  std::lock_guard lk(mu_);
  // In strict mode a missing disks fixture is noted here, yet the lookup in volumes still decides
  // the answer.
  if (!disks && strict) unanswered_.push_back(std::string("VolumeDisk ") + letter);
  auto it = volumes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == volumes.end()) return std::nullopt;
  return it->second;
}

std::string FakeSystem::DriveLetters() {
  std::string out;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::error_code ec;
    // X: is reported even without a folder, as the drive Windows PE runs from; other letters need
    // a folder directly below root_.
    if (l == 'X' || std::filesystem::is_directory(root_ / std::string(1, l), ec)) out.push_back(l);
  }
  return out;
}

void FakeSystem::Clear() {
  std::lock_guard lk(mu_);
  // The transcript is left alone, so text from earlier pages can still be checked there.
  screen_.clear();
}

Result<std::string> FakeSystem::SMBIOS() {
  if (smbios.empty()) return Fail("GetSystemFirmwareTable: not supported");
  return smbios;
}

std::string FakeSystem::regPath(Root root, std::string_view key) const {
  static constexpr const char* kNames[] = {"hkcr", "hkcu", "hklm", "hku", "hkcc"};
  std::string k = ToLower(key);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return std::string(kNames[static_cast<int>(root)]) + "\\" + k;
}

void FakeSystem::SetRegString(Root root, const std::string& key, const std::string& name, const std::string& value) {
  std::lock_guard lk(mu_);
  registry_[regPath(root, key)][ToLower(name)] = RegValue{true, value, 0};
}

void FakeSystem::SetRegDWORD(Root root, const std::string& key, const std::string& name, std::uint32_t value) {
  std::lock_guard lk(mu_);
  // Shares the slot with SetRegString, so the last call for a name decides its type as well as its
  // value.
  registry_[regPath(root, key)][ToLower(name)] = RegValue{false, "", value};
}

void FakeSystem::DeleteRegKey(Root root, const std::string& key) {
  std::lock_guard lk(mu_);
  // Keys are stored flat by full path, so entries for subkeys remain.
  registry_.erase(regPath(root, key));
}

Result<std::string> FakeSystem::RegString(Root root, std::string_view key, std::string_view value) {
  std::lock_guard lk(mu_);
  auto k = registry_.find(regPath(root, key));
  if (k == registry_.end()) return Fail("The system cannot find the file specified.");
  auto v = k->second.find(ToLower(value));
  // A value of the other type gives the same error as a missing one.
  if (v == k->second.end() || !v->second.isString) return Fail("The system cannot find the file specified.");
  return v->second.text;
}

Result<std::uint32_t> FakeSystem::RegDWORD(Root root, std::string_view key, std::string_view value) {
  std::lock_guard lk(mu_);
  auto k = registry_.find(regPath(root, key));
  if (k == registry_.end()) return Fail("The system cannot find the file specified.");
  auto v = k->second.find(ToLower(value));
  if (v == k->second.end() || v->second.isString) return Fail("The system cannot find the file specified.");
  return v->second.number;
}

bool FakeSystem::RegKeyExists(Root root, std::string_view key, std::string_view value) {
  std::lock_guard lk(mu_);
  auto k = registry_.find(regPath(root, key));
  if (k == registry_.end()) return false;
  // An empty value name asks about the key alone. A key exists only where a value was set: setting
  // one in a\b does not make a exist.
  return value.empty() || k->second.contains(ToLower(value));
}

void FakeSystem::SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard lk(mu_);
  env_[ToLower(name)] = value;
}

std::string FakeSystem::ProgramData() {
  // Getenv takes the lock itself, so none is held here. The C: path applies only when the variable
  // is unset or empty.
  std::string pd = Getenv("ProgramData");
  return pd.empty() ? "C:\\ProgramData" : pd;
}

std::string FakeSystem::Getenv(std::string_view name) {
  std::lock_guard lk(mu_);
  auto it = env_.find(ToLower(name));
  return it == env_.end() ? std::string() : it->second;
}

std::chrono::steady_clock::time_point FakeSystem::Now() {
  std::lock_guard lk(mu_);
  // The real clock plus all simulated sleep, so timeouts run out without the test waiting for
  // them.
  return std::chrono::steady_clock::now() + slept_;
}

void FakeSystem::Sleep(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  // Returns at once and only moves Now() forward: a sleep of 30 seconds adds 30 seconds to it.
  slept_ += d;
  sleeps_.push_back(d);
}

std::vector<std::chrono::milliseconds> FakeSystem::Sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

std::chrono::milliseconds FakeSystem::Slept() const {
  std::lock_guard lk(mu_);
  return slept_;
}

void FakeSystem::Title(std::string_view text) {
  std::lock_guard lk(mu_);
  titles_.emplace_back(text);
}

void FakeSystem::Write(std::string_view text, int) {
  std::lock_guard lk(mu_);
  screen_.append(text);
  transcript_.append(text);
}

std::optional<std::string> FakeSystem::WaitLine(std::chrono::milliseconds timeout) {
  std::optional<std::string> line;
  if (typist) line = typist(*this);
  if (line) return std::string(TrimSpace(*line));
  // No typed line costs the whole timeout in simulated time, so loops measured against Now() make
  // progress; the wait also appears in Sleeps(). A typed line, even an empty one, returns without
  // any delay.
  Sleep(timeout);
  return std::nullopt;
}

std::string FakeSystem::Screen() const {
  std::lock_guard lk(mu_);
  return screen_;
}

std::string FakeSystem::Transcript() const {
  std::lock_guard lk(mu_);
  return transcript_;
}

std::vector<std::string> FakeSystem::Titles() const {
  std::lock_guard lk(mu_);
  return titles_;
}

std::set<std::string> FakeSystem::RestrictedFiles() const {
  std::lock_guard lk(mu_);
  return restricted_;
}

}  // namespace olvenk::winsys
