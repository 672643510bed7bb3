// WindowsSystem: the running Windows — programs in job objects with captured output, disks,
// the registry, firmware tables, the network adapters and the console.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/windows/process.h"
#include "platform/windows/wide.h"
#include "winsys/limits.h"
#include "winsys/real_system.h"
#include "winsys/win32/physical_disks.h"

namespace olvenk::winsys {
namespace {

// A bare program name is looked up in the system folder first, then along PATH.
std::wstring resolve(const std::string& program) {
  std::wstring p = platform::win::Wide(program);
  // A name with a folder or drive in it is taken as given, without a search.
  if (p.find_first_of(L"\\/:") != std::wstring::npos) return p;
  std::wstring search = platform::win::SystemFolder();
  if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    std::wstring path(n, L'\0');
    // The first call counts the terminating NUL and the second does not, so this resize also drops
    // it before the text is joined.
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    search += L";" + path;
  }
  wchar_t found[MAX_PATH];
  // The extension is added only to a name without a dot: "diskpart" is searched as "diskpart.exe".
  const wchar_t* ext = p.find(L'.') == std::wstring::npos ? L".exe" : nullptr;
  if (SearchPathW(search.c_str(), p.c_str(), ext, MAX_PATH, found, nullptr) > 0) return found;
  // When nothing is found the bare name goes on, and the attempt to start it decides the outcome.
  return p;
}

HKEY rootKey(Root r) {
  switch (r) {
    case Root::kClassesRoot: return HKEY_CLASSES_ROOT;
    case Root::kCurrentUser: return HKEY_CURRENT_USER;
    case Root::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case Root::kUsers: return HKEY_USERS;
    case Root::kCurrentConfig: return HKEY_CURRENT_CONFIG;
  }
  // Reached only by a value that none of the cases names.
  return HKEY_LOCAL_MACHINE;
}

// A program run by the shared runner, its output kept up to the agents' cap.
Result<RunResult> runInJob(const std::wstring& exe, std::wstring cmd, const RunOptions& options) {
  auto r = platform::win::RunInJob(exe, std::move(cmd), {options.timeout, limits::kRunOutputMax, options.onLine});
  if (!r) return std::unexpected(r.error());
  return RunResult{r->exitCode, std::move(r->output), r->timedOut};
}

// Wine's ntdll exports this function and the one of Windows does not, so its presence tells the
// two apart.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsSystem final : public System {
 public:
  WindowsSystem() {
    // Probing an empty card reader's drive letter must not stop the agent with a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file. Write then sends plain bytes to stdout, and Clear
    // does nothing.
    console_ = GetConsoleMode(out_, &mode) != 0;
  }
  ~WindowsSystem() override {
    if (reader_.joinable()) reader_.detach();
  }

  Result<RunResult> Run(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options) override {
    std::wstring exe = resolve(program);
    return runInJob(exe, platform::win::CommandLine(exe, args), options);
  }

  // Only the program part is built by CommandLine. The argument line is appended untouched, for
  // programs whose own parsing would not survive the usual quoting.
  Result<RunResult> RunVerbatim(const std::string& program, const std::string& argumentLine,
                                const RunOptions& options) override {
    std::wstring exe = resolve(program);
    std::wstring cmd = platform::win::CommandLine(exe, {});
    if (!argumentLine.empty()) cmd += L" " + platform::win::Wide(argumentLine);
    return runInJob(exe, std::move(cmd), options);
  }

  Result<RunResult> RunRaw(const std::string& commandLine, const RunOptions& options) override {
    std::wstring exe = platform::win::SystemFolder() + L"\\cmd.exe";
    // With /s cmd strips just the first and the last quote, so quotes inside the command survive:
    // "a b.exe" "c" reaches cmd with one more pair around it and is run as written. /d skips
    // AutoRun commands from the registry.
    std::wstring cmd = L"cmd.exe /d /s /c \"" + platform::win::Wide(commandLine) + L"\"";
    return runInJob(exe, std::move(cmd), options);
  }

  Status Start(const std::string& commandLine) override {
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring cmd = platform::win::Wide(commandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                        nullptr, &si, &pi)) {
      return Failf("start {}: {}", commandLine, platform::win::ErrorText(GetLastError()));
    }
    // Closing the handles does not end the process; it runs on, and nothing here waits for it or
    // learns its exit code.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
  }

  std::filesystem::path Local(std::string_view windowsPath) override { return PathFromUTF8(windowsPath); }

  Status WriteRestricted(const std::string& windowsPath, std::string_view data) override {
    // Protected DACL: full access for the local system account and administrators only.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return Failf("write {}: {}", windowsPath, platform::win::ErrorText(GetLastError()));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // The data goes to a temporary file beside the target and is then moved over it, so a failed
    // write leaves the old target as it was. Being in the same folder, the move is a rename and
    // needs no copy.
    std::wstring target = platform::win::Wide(windowsPath);
    std::wstring tmp = target + L".tmp";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(sd);
    if (f == INVALID_HANDLE_VALUE) return Failf("write {}: {}", windowsPath, platform::win::ErrorText(GetLastError()));
    DWORD written = 0;
    // Flushed before the move, so that the new name does not appear ahead of the data on the disk.
    BOOL ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && FlushFileBuffers(f);
    // Saved before CloseHandle, which may change the last error.
    DWORD err = GetLastError();
    CloseHandle(f);
    if (!ok || written != data.size()) {
      DeleteFileW(tmp.c_str());
      return Failf("write {}: {}", windowsPath, platform::win::ErrorText(err));
    }
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = GetLastError();
      DeleteFileW(tmp.c_str());
      return Failf("write {}: {}", windowsPath, platform::win::ErrorText(err));
    }
    return {};
  }

  std::string TempDir() override {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // GetTempPathW ends its result with a backslash, which is cut: "C:\Temp\" becomes "C:\Temp".
    // Three characters are left alone, because "C:" without the backslash would mean the current
    // folder of that drive.
    std::string s = platform::win::Narrow(std::wstring_view(buf, n));
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
  }

  std::string SelfPath() override {
    // Room for the longest path Windows allows, 32767 characters and the NUL, so MAX_PATH is no
    // limit here.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return platform::win::Narrow(std::wstring_view(buf.data(), n));
  }

  Result<std::vector<PhysicalDisk>> Disks() override { return win::PhysicalDisks(); }
  std::optional<std::int64_t> VolumeDisk(char letter) override { return win::VolumeDiskNumber(letter); }

  std::string DriveLetters() override {
    DWORD mask = GetLogicalDrives();
    std::string out;
    // Bit 0 stands for A, so a mask of 12 (bits 2 and 3) gives "CD". A set bit says that the
    // letter is assigned, not that a medium is present.
    for (int i = 0; i < 26; ++i) {
      if (mask & (1u << i)) out.push_back(static_cast<char>('A' + i));
    }
    return out;
  }

  bool IsUEFI() override {
    // GetFirmwareType ends the process under wine 8; there the registry value is asked instead.
    if (!underWine()) {
      using Fn = BOOL(WINAPI*)(PFIRMWARE_TYPE);
      // Looked up at run time, so that a kernel32 without this export leads to the registry value
      // below instead of stopping the program from loading.
      auto fn = reinterpret_cast<Fn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFirmwareType")));
      FIRMWARE_TYPE t = FirmwareTypeUnknown;
      if (fn && fn(&t)) return t == FirmwareTypeUefi;
    }
    auto v = RegDWORD(Root::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control", "PEFirmwareType");
    // A value that cannot be read counts as 1, so the answer is then false.
    return (v ? *v : 1) == 2;
  }

  Result<std::string> SMBIOS() override {
    const DWORD sig = 0x52534D42;  // 'RSMB', the raw SMBIOS provider
    // A call without a buffer returns the size needed; the second call fills the buffer and
    // returns the bytes written, to which the result is cut.
    UINT n = GetSystemFirmwareTable(sig, 0, nullptr, 0);
    if (n == 0) return Failf("GetSystemFirmwareTable: {}", platform::win::ErrorText(GetLastError()));
    std::string buf(n, '\0');
    n = GetSystemFirmwareTable(sig, 0, buf.data(), n);
    if (n == 0) return Failf("GetSystemFirmwareTable: {}", platform::win::ErrorText(GetLastError()));
    buf.resize(n);
    return buf;
  }

  std::int64_t MemoryMB() override {
    ULONGLONG kb = 0;
    // Installed memory comes in KiB and includes what the firmware keeps for itself: 8388608
    // becomes 8192 MB. When the firmware tables give nothing usable, the memory Windows can use is
    // taken instead, which may be a little less. 0 means that both failed.
    if (GetPhysicallyInstalledSystemMemory(&kb) && kb > 0) return static_cast<std::int64_t>(kb / 1024);
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (GlobalMemoryStatusEx(&ms)) return static_cast<std::int64_t>(ms.ullTotalPhys >> 20);
    return 0;
  }

  Result<NetInfo> Network() override {
    ULONG size = 16 << 10;
    std::string buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the size it needs, which the next round allocates. Several
    // rounds are allowed because adapters can appear between two calls; an overflow on the fourth
    // is reported as an error.
    for (int i = 0; i < 4 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
      buf.assign(size, '\0');
      rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return Failf("GetAdaptersAddresses: {}", platform::win::ErrorText(rc));
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      // The result is printed as a six-byte hardware address, so adapters with another length,
      // such as many tunnels, are passed over.
      if (a->PhysicalAddressLength != 6) continue;
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
        // The address is in network byte order, so its bytes in memory already stand in dotted
        // order.
        const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        const auto* m = a->PhysicalAddress;
        // The first match wins: with several active adapters the order in which Windows lists them
        // decides.
        return NetInfo{fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]),
                       fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3])};
      }
    }
    return Fail("no network interface with an IPv4 address is up");
  }

  Result<std::string> RegString(Root root, std::string_view key, std::string_view value) override {
    std::wstring k = platform::win::Wide(key), v = platform::win::Wide(value);
    DWORD size = 0;
    // Both string types are accepted, and NOEXPAND keeps names such as %SystemRoot% as they are
    // stored. The last flag picks the 64-bit view of the registry, even from a 32-bit process, as
    // in the other registry methods.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
    LSTATUS rc = RegGetValueW(rootKey(root), k.c_str(), v.c_str(), flags, nullptr, nullptr, &size);
    if (rc != ERROR_SUCCESS) return Fail(platform::win::ErrorText(static_cast<DWORD>(rc)));
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegGetValueW(rootKey(root), k.c_str(), v.c_str(), flags, nullptr, buf.data(), &size);
    if (rc != ERROR_SUCCESS) return Fail(platform::win::ErrorText(static_cast<DWORD>(rc)));
    // The reported size includes the terminator and buf has a spare character, so the text is cut
    // at its first NUL.
    buf.resize(wcsnlen(buf.data(), buf.size()));
    return platform::win::Narrow(buf);
  }

  Result<std::uint32_t> RegDWORD(Root root, std::string_view key, std::string_view value) override {
    std::wstring k = platform::win::Wide(key), v = platform::win::Wide(value);
    DWORD data = 0, size = sizeof data;
    // The type filter makes a value of another type fail, even if it holds a number as text.
    LSTATUS rc = RegGetValueW(rootKey(root), k.c_str(), v.c_str(), RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr,
                              &data, &size);
    if (rc != ERROR_SUCCESS) return Fail(platform::win::ErrorText(static_cast<DWORD>(rc)));
    return static_cast<std::uint32_t>(data);
  }

  bool RegKeyExists(Root root, std::string_view key, std::string_view value) override {
    HKEY h = nullptr;
    std::wstring k = platform::win::Wide(key);
    // A key that exists but may not be read also gives false.
    if (RegOpenKeyExW(rootKey(root), k.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return false;
    bool ok = true;
    // An empty value name asks about the key alone, not about its default value.
    if (!value.empty()) {
      std::wstring v = platform::win::Wide(value);
      ok = RegQueryValueExW(h, v.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    RegCloseKey(h);
    return ok;
  }

  std::string ProgramData() override {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) out = platform::win::Narrow(path);
    // To be called even when the lookup fails; a null pointer is accepted.
    CoTaskMemFree(path);
    if (out.empty()) out = Getenv("ProgramData");
    return out.empty() ? "C:\\ProgramData" : out;
  }

  std::string Getenv(std::string_view name) override {
    std::wstring n = platform::win::Wide(name);
    DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    // An unset variable and an empty one both give an empty string.
    if (size == 0) return "";
    std::wstring buf(size, L'\0');
    size = GetEnvironmentVariableW(n.c_str(), buf.data(), size);
    buf.resize(size);
    return platform::win::Narrow(buf);
  }

  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  std::string LocalTimeText() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  }

  void Title(std::string_view text) override { SetConsoleTitleW(platform::win::Wide(text).c_str()); }

  // Blanks the screen buffer and puts the cursor home (a "cls" run with captured output would
  // clear nothing).
  void Clear() override {
    std::lock_guard lk(writeMu_);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!console_ || !GetConsoleScreenBufferInfo(out_, &info)) return;
    // Covers the whole buffer, not just the visible window: 120 columns by 9001 rows are 1080120
    // cells.
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), n = 0;
    COORD home{0, 0};
    FillConsoleOutputCharacterW(out_, L' ', cells, home, &n);
    // Characters and colours are stored apart, so blanks alone would leave old background colours
    // on the screen.
    FillConsoleOutputAttribute(out_, info.wAttributes, cells, home, &n);
    SetConsoleCursorPosition(out_, home);
  }

  void Write(std::string_view text, int colour) override {
    std::lock_guard lk(writeMu_);
    if (console_) {
      // The lock is held from setting the colour to resetting it, so that text from another thread
      // cannot appear in the wrong colour.
      SetConsoleTextAttribute(out_, static_cast<WORD>(colour));
      std::wstring w = platform::win::Wide(text);
      DWORD n = 0;
      WriteConsoleW(out_, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
      SetConsoleTextAttribute(out_, 7);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Flushed at once, since stdout to a pipe or a file is otherwise held back until its buffer
      // fills.
      std::fflush(stdout);
    }
  }

  std::optional<std::string> WaitLine(std::chrono::milliseconds timeout) override {
    std::unique_lock lk(lineMu_);
    // The reader starts with the first wait, and under the lock, so there is just one. It is not
    // started again after the input ends; later waits then use up what is queued and time out.
    if (!reader_.joinable()) reader_ = std::thread([this] { readLines(); });
    // A line typed earlier is returned at once, even with a time-out of zero. The condition is
    // checked again after each wake-up, so a stray one returns nothing early.
    if (!lineCv_.wait_for(lk, timeout, [&] { return !lines_.empty(); })) return std::nullopt;
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    // Tells a reader that is held up by a full queue that there is room again.
    lineCv_.notify_all();
    return l;
  }

 private:
  // Reads typed lines in the background; at most kTypedLines wait for the page logic.
  void readLines() {
    char buf[1024];
    std::string line;
    while (std::fgets(buf, sizeof buf, stdin)) {
      line += buf;
      // fgets returns at most 1023 characters, so a longer line comes in pieces, which are joined
      // until the newline is seen.
      if (line.empty() || line.back() != '\n') continue;
      std::string t(TrimSpace(line));
      line.clear();
      std::unique_lock lk(lineMu_);
      // With eight lines waiting the reader stops here, and further input stays in stdin until
      // WaitLine takes a line. Nothing is dropped.
      lineCv_.wait(lk, [&] { return lines_.size() < limits::kTypedLines; });
      lines_.push_back(std::move(t));
      lineCv_.notify_all();
    }
  }

  HANDLE out_ = nullptr;
  bool console_ = false;
  // Held for whole output calls; it is separate from lineMu_, so writing does not hold up the
  // handling of typed lines.
  std::mutex writeMu_;
  // Guards lines_ and the start of reader_.
  std::mutex lineMu_;
  // Signals both ways, a line added and a line taken, which is why both sides use notify_all.
  std::condition_variable lineCv_;
  std::deque<std::string> lines_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<System> NewWindowsSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace olvenk::winsys
