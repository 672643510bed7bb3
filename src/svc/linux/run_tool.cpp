// RunTool over the platform's process runner.
#include "svc/detail/run_tool.h"

#include "base/strings.h"
#include "platform/process.h"
#include "svc/limits.h"

namespace olvenk::svc::detail {

Result<std::string> RunTool(const std::vector<std::string>& argv) {
  platform::ProcessOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits::kToolTimeout);
  opts.maxOutput = limits::kToolOutput;
  // Tools print messages in the user's language otherwise; callers look for fixed words.
  opts.env["LC_ALL"] = "C";
  auto r = platform::RunProcess(argv, opts);
  if (!r) return Fail(ToolError(argv, r.error().Message(), ""));
  std::string out = r->out;
  if (!r->err.empty()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += r->err;
  }
  out = std::string(TrimSpace(out));
  if (r->timedOut) return Fail(ToolError(argv, "timed out", out));
  if (r->signal != 0) return Fail(ToolError(argv, fmt::format("signal {}", r->signal), out));
  if (r->exitCode != 0) return Fail(ToolError(argv, fmt::format("exit status {}", r->exitCode), out));
  return out;
}

}  // namespace olvenk::svc::detail
