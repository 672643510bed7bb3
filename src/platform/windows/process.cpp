// RunInJob: CreateProcessW suspended, assigned to a job object, its output pipe read without
// blocking so that a time-out ends the run even while a child still holds the pipe open.
#include "platform/windows/process.h"

#include <windows.h>

#include <algorithm>

#include "base/windows_args.h"
#include "platform/windows/limits.h"
#include "platform/windows/wide.h"

namespace olvenk::platform::win {
namespace {

struct Owned {
  HANDLE h = nullptr;
  ~Owned() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Output as it arrives: kept (up to the cap) and handed on line by line.
struct Output {
  const JobOptions& options;
  std::string raw, line;
  void Add(const char* p, DWORD n) {
    if (raw.size() < options.maxOutput) raw.append(p, std::min<std::size_t>(n, options.maxOutput - raw.size()));
    if (!options.onLine) return;
    for (DWORD i = 0; i < n; ++i) {
      if (p[i] == '\r' || p[i] == '\n') {
        if (!line.empty()) options.onLine(FromConsole(line));
        line.clear();
      } else {
        line.push_back(p[i]);
      }
    }
  }
  void end() {
    if (options.onLine && !line.empty()) options.onLine(FromConsole(line));
    line.clear();
  }
};

// Reads what the pipe holds now; false once every writer has closed it.
bool drain(HANDLE pipe, Output& out) {
  char buf[4096];
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return false;
    out.Add(buf, n);
  }
}

}  // namespace

std::wstring SystemFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n < MAX_PATH ? n : 0);
}

std::wstring CommandLine(const std::wstring& exe, const std::vector<std::string>& args) {
  std::wstring cmd = Wide(QuoteWindowsArg(Narrow(exe)));
  for (const auto& a : args) cmd += L" " + Wide(QuoteWindowsArg(a));
  return cmd;
}

Result<JobResult> RunInJob(const std::wstring& exe, std::wstring cmd, const JobOptions& options) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Owned readEnd, writeEnd;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) return Failf("pipe: {}", ErrorText(GetLastError()));
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  Owned nul;
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  Owned job;
  job.h = CreateJobObjectW(nullptr, nullptr);
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = writeEnd.h;
  si.hStdError = writeEnd.h;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                           nullptr, nullptr, &si, &pi);
  DWORD err = GetLastError();
  CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;
  if (!ok) return Failf("start {}: {}", Narrow(exe), ErrorText(err));
  Owned process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // Without a job (the caller may itself run in one that forbids another) the program alone is
  // ended at the time-out.
  const bool inJob = job.h && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);

  const auto start = std::chrono::steady_clock::now();
  auto expired = [&] {
    return options.timeout.count() > 0 && std::chrono::steady_clock::now() - start >= options.timeout;
  };
  Output out{options};
  JobResult r;
  while (drain(readEnd.h, out)) {
    if (expired()) {
      r.timedOut = true;
      break;
    }
    Sleep(static_cast<DWORD>(limits::kRunPoll.count()));
  }
  // The output is closed; a program may still run after closing it.
  while (!r.timedOut && WaitForSingleObject(process.h, static_cast<DWORD>(limits::kRunPoll.count())) == WAIT_TIMEOUT) {
    r.timedOut = expired();
  }
  if (r.timedOut) {
    if (inJob) {
      TerminateJobObject(job.h, 1);
    } else {
      TerminateProcess(process.h, 1);
    }
    WaitForSingleObject(process.h, static_cast<DWORD>(limits::kEndWait.count()));
    (void)drain(readEnd.h, out);
  }
  out.end();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  r.exitCode = static_cast<std::int64_t>(code);
  r.output = FromConsole(out.raw);
  return r;
}

}  // namespace olvenk::platform::win
