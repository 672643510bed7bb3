// The Windows host: elevation is tested by opening the first physical disk, the program lives under
// Program Files, and drive roots and the system's and users' known folders are shared.
#include "svc/host.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "svc/detail/run_tool.h"
#include "platform/windows/wide.h"

namespace olvenk::svc {

namespace fs = std::filesystem;

namespace {

// Answers what the installer needs to know about a Windows machine: whether it may act, where the
// program belongs, which file is running and whether a folder is shared with others. Path
// comparisons go through normal and then equalFold, so they work on resolved spellings and ignore
// case. An environment variable that is unset, empty or too long reads as an empty string, which
// DefaultBinary replaces with a fixed folder and SharedFolder skips.
std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// Resolves the part of the path that exists, or tidies the text alone if that fails. Trailing
// separators are dropped down to three characters, so "C:\Data\" becomes "C:\Data" while "C:\"
// keeps the separator that makes it a root.
std::wstring normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  std::wstring s = (ec ? p.lexically_normal() : c.lexically_normal()).wstring();
  while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
  return s;
}

bool equalFold(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool isAdmin() {
  // Raw read access to a disk needs elevation. Both sharing flags are required because the system
  // already has the disk open for writing; a failure of any kind counts as not elevated.
  HANDLE h = CreateFileW(L"\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string DefaultBinary() {
  std::wstring pf = env(L"ProgramFiles");
  if (pf.empty()) pf = L"C:\\Program Files";
  return platform::win::Narrow(pf + L"\\OLVENK\\olvenk.exe");
}

Result<std::string> SelfPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(Error("find the running program: " + platform::win::ErrorText(GetLastError())));
    // A result that fills the buffer was cut off, so the loop doubles it and asks again: 260, 520,
    // 1040 characters.
    if (n < buf.size()) {
      std::error_code ec;
      fs::path p(std::wstring(buf.data(), n));
      fs::path c = fs::weakly_canonical(p, ec);
      return detail::UTF8FromPath(ec ? p : c);
    }
    buf.resize(buf.size() * 2);
  }
}

bool SamePath(const std::string& a, const std::string& b) {
  return equalFold(normal(detail::PathFromUTF8(a)), normal(detail::PathFromUTF8(b)));
}

bool SharedFolder(const std::string& path) {
  fs::path p = detail::PathFromUTF8(path);
  std::wstring s = normal(p);
  // The second test also catches an empty path and a bare "C:", which name no folder of their own.
  if (equalFold(s, normal(p.root_path())) || !p.has_relative_path()) return true;
  std::vector<std::wstring> known;
  for (auto name : {L"SystemRoot", L"windir", L"ProgramData", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432",
                    L"USERPROFILE", L"PUBLIC", L"ALLUSERSPROFILE", L"TEMP", L"TMP", L"APPDATA", L"LOCALAPPDATA"}) {
    std::wstring v = env(name);
    if (!v.empty()) known.push_back(v);
  }
  std::wstring profile = env(L"USERPROFILE");
  if (!profile.empty()) known.push_back(fs::path(profile).parent_path().wstring());  // C:\Users
  for (const auto& k : known) {
    // Only the known folder itself matches; a folder below it, such as one inside ProgramData, is
    // not shared.
    if (equalFold(s, normal(k))) return true;
  }
  return false;
}

}  // namespace olvenk::svc
