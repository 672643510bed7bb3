// RunTool over the Windows process runner: the tools are taken from the system folder, never from
// the working folder, and their output is read through one pipe for both streams.
#include "svc/detail/run_tool.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/windows/process.h"
#include "platform/windows/wide.h"
#include "svc/limits.h"

namespace olvenk::svc::detail {
namespace {

// A bare tool name ("sc.exe", "netsh") is the one in the system folder.
std::wstring toolPath(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return platform::win::Wide(name);
  std::wstring dir = platform::win::SystemFolder();
  std::wstring path = dir.empty() ? platform::win::Wide(name) : dir + L"\\" + platform::win::Wide(name);
  if (path.size() < 4 || _wcsicmp(path.c_str() + path.size() - 4, L".exe") != 0) path += L".exe";
  return path;
}

}  // namespace

Result<std::string> RunTool(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(ToolError(argv, "no program", ""));
  std::wstring app = toolPath(argv[0]);
  platform::win::JobOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits::kToolTimeout);
  opts.maxOutput = limits::kToolOutput;
  auto r = platform::win::RunInJob(app, platform::win::CommandLine(app, {argv.begin() + 1, argv.end()}), opts);
  if (!r) return Fail(ToolError(argv, r.error().Message(), ""));
  std::string out(TrimSpace(r->output));
  if (r->timedOut) return Fail(ToolError(argv, "timed out", out));
  if (r->exitCode != 0) return Fail(ToolError(argv, fmt::format("exit status {}", r->exitCode), out));
  return out;
}

}  // namespace olvenk::svc::detail
