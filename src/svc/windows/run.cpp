// Run on Windows: the service dispatcher, the control handler and the status record, or a console
// run that ends on Ctrl+C.
#include "svc/run.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <mutex>
#include <thread>

#include "svc/messages.h"
#include "platform/windows/wide.h"

namespace olvenk::svc {
namespace {

constexpr DWORD kWaitHint = 30000;  // ms the manager waits between status reports

// The running service; the manager calls the handler on its own thread, so the status record and
// the handler's handle are guarded by mu and copied before each report.
struct Service {
  std::wstring name;
  std::function<Status(Signal&)> fn;
  Signal stop;
  std::mutex mu;
  SERVICE_STATUS status{};
  SERVICE_STATUS_HANDLE handle = nullptr;
  bool stopClosed = false;
  Status result;

  void Report(DWORD state, DWORD accepted, DWORD exitCode) {
    SERVICE_STATUS copy;
    SERVICE_STATUS_HANDLE h;
    {
      std::lock_guard lk(mu);
      status.dwCurrentState = state;
      status.dwControlsAccepted = accepted;
      status.dwWin32ExitCode = exitCode;
      copy = status;
      h = handle;
    }
    if (h) SetServiceStatus(h, &copy);
  }

  void ReportAgain() {
    SERVICE_STATUS copy;
    SERVICE_STATUS_HANDLE h;
    {
      std::lock_guard lk(mu);
      copy = status;
      h = handle;
    }
    if (h) SetServiceStatus(h, &copy);
  }

  void CloseStop() {
    std::lock_guard lk(mu);
    if (stopClosed) return;
    stopClosed = true;
    stop.Close();
  }
};

// The dispatcher's service-main function takes no context; Run sets this before dispatching.
Service* current = nullptr;

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* s = static_cast<Service*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      s->Report(SERVICE_STOP_PENDING, 0, NO_ERROR);
      s->CloseStop();
      break;
    case SERVICE_CONTROL_INTERROGATE: s->ReportAgain(); break;
    default: break;
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Service* s = current;
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(s->name.c_str(), handler, s);
  if (!h) {
    s->result = Fail(Error("register the service control handler: " + platform::win::ErrorText(GetLastError())));
    return;
  }
  {
    std::lock_guard lk(s->mu);
    s->handle = h;
  }
  s->Report(SERVICE_START_PENDING, 0, NO_ERROR);
  Status result;
  std::thread worker([s, &result] { result = s->fn(s->stop); });
  s->Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, NO_ERROR);
  worker.join();
  {
    std::lock_guard lk(s->mu);
    s->result = result;
  }
  s->Report(SERVICE_STOPPED, 0, result ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

bool serviceArgument() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  bool found = false;
  for (int i = 1; i < argc; ++i) found = found || std::wstring(argv[i]) == L"--service";
  LocalFree(argv);
  return found;
}

// The console's stop; kept alive by the handler after Run returns.
std::shared_ptr<Signal> consoleStop;

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (auto s = consoleStop) s->Close();
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

Status Run(const std::string& name, std::function<Status(Signal& stop)> fn) {
  if (!serviceArgument()) {
    consoleStop = std::make_shared<Signal>();
    SetConsoleCtrlHandler(consoleHandler, TRUE);
    return fn(*consoleStop);
  }
  Service s;
  s.name = platform::win::Wide(name);
  s.fn = std::move(fn);
  s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.status.dwWaitHint = kWaitHint;
  current = &s;
  SERVICE_TABLE_ENTRYW table[] = {{s.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    DWORD err = GetLastError();
    current = nullptr;
    return Failf(fmt::runtime(msg::kNoSCM), platform::win::ErrorText(err));
  }
  current = nullptr;
  std::lock_guard lk(s.mu);
  return s.result;
}

}  // namespace olvenk::svc
