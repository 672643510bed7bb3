// RunTool with CreateProcessW: the tools are taken from the system folder, never from the working
// folder, and their output is read through one pipe for both streams.
#include "svc/detail/run_tool.h"

#include <windows.h>

#include <thread>

#include "base/strings.h"
#include "base/windows_args.h"
#include "svc/limits.h"
#include "svc/windows/wide.h"

namespace olvenk::svc::detail {
namespace {

// A bare tool name ("sc.exe", "netsh") is the one in the system folder.
std::wstring toolPath(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return win::Wide(name);
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring path = n ? std::wstring(dir, n) + L"\\" + win::Wide(name) : win::Wide(name);
  if (path.size() < 4 || _wcsicmp(path.c_str() + path.size() - 4, L".exe") != 0) path += L".exe";
  return path;
}

}  // namespace

Result<std::string> RunTool(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(ToolError(argv, "no program", ""));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return Fail(ToolError(argv, win::ErrorText(GetLastError()), ""));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::wstring app = toolPath(argv[0]);
  std::wstring cmdline = win::Wide(QuoteWindowsArg(win::Narrow(app)));
  for (std::size_t i = 1; i < argv.size(); ++i) cmdline += L" " + win::Wide(QuoteWindowsArg(argv[i]));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  BOOL ok =
      CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD createError = GetLastError();
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return Fail(ToolError(argv, win::ErrorText(createError), ""));
  }

  std::string out;
  std::thread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (out.size() < limits::kToolOutput) out.append(buf, n);
    }
  });
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(limits::kToolTimeout);
  bool timedOut = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT;
  if (timedOut) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  reader.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);

  out = std::string(TrimSpace(out));
  if (timedOut) return Fail(ToolError(argv, "timed out", out));
  if (code != 0) return Fail(ToolError(argv, fmt::format("exit status {}", code), out));
  return out;
}

}  // namespace olvenk::svc::detail
