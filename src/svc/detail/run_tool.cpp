// The messages of failing tools and file operations, shared by both backends.
#include "svc/detail/run_tool.h"

#include "base/strings.h"
#include "svc/messages.h"

namespace olvenk::svc::detail {

Error ToolError(const std::vector<std::string>& argv, const std::string& cause, const std::string& output) {
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  // A tool's message is often several lines (systemctl without systemd prints two); the first
  // that says something stands for it, so every caller can show the error on one line.
  std::string first;
  for (const auto& line : Split(output, "\n")) {
    if (auto t = TrimSpace(line); !t.empty()) {
      first = std::string(t);
      break;
    }
  }
  return Error(fmt::format(fmt::runtime(msg::kToolFailed), argv.empty() ? "" : argv[0], Join(args, " "), cause, first));
}

Error FileError(const std::string& context, const std::error_code& ec) {
  std::string reason = ec.message();
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  // Windows messages end with a full stop and a line break.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return Error(fmt::format("{}: {}", context, reason), ec.category() == std::generic_category() ? ec.value() : 0);
}

std::filesystem::path PathFromUTF8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string UTF8FromPath(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace olvenk::svc::detail
