// The 7z fallback: extraction, lower-casing and finding the install image.
#include "iso/detail/external.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/strings.h"
#include "iso/limits.h"
#include "iso/messages.h"
#include "platform/process.h"

namespace olvenk::iso::detail {
namespace fs = std::filesystem;
namespace {

// The last line of the output, trimmed; empty output gives an empty line.
std::string lastLine(const std::string& out) {
  std::string_view s = TrimSpace(out);
  std::size_t nl = s.rfind('\n');
  return std::string(TrimSpace(nl == std::string_view::npos ? s : s.substr(nl + 1)));
}

Result<std::string> findInstall(const std::string& dest) {
  for (const char* rel : {"sources/install.wim", "sources/install.esd"}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(fs::path(dest) / rel, ec))) return std::string(rel);
  }
  return Fail(msg::kInstallNotFound);
}

}  // namespace

void NormalizeCase(const std::string& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path());
  }
  // Descending order puts every member before its folder ("a/b" > "a").
  std::sort(paths.begin(), paths.end(), std::greater<>());
  for (const fs::path& p : paths) {
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
      fs::remove(p, ec);
      continue;
    }
    std::string base = p.filename().string();
    std::string lower = ToLower(base);
    if (lower != base) fs::rename(p, p.parent_path() / lower, ec);
  }
}

Result<std::string> ExtractExternal(const std::string& isoPath, const std::string& dest, std::stop_token stop) {
  // "--" ends the switches, so an ISO name that starts with "-" or "@" stays a file name.
  std::vector<std::string> argv = {"7z", "x", "-y", "-bd", "-ssc-", "-o" + dest, "--", isoPath};
  argv.insert(argv.end(), std::begin(kMediaPaths), std::end(kMediaPaths));
  platform::ProcessOptions opts;
  opts.timeout = kExternalTimeout;
  opts.stop = stop;
  auto run = platform::RunProcess(argv, opts);
  if (!run) return Fail(Error(fmt::format(msg::kExternalFailed, run.error(), ""), run.error().SysErrno()));
  if (run->stopped) return Fail(Error(msg::kCancelled, ECANCELED));
  if (run->exitCode != 0) {
    std::string why = run->timedOut ? std::string(msg::kTimedOut)
                      : run->signal ? fmt::format(msg::kSignal, run->signal)
                                    : fmt::format(msg::kExitStatus, run->exitCode);
    return Failf(msg::kExternalFailed, why, lastLine(run->out + run->err));
  }
  NormalizeCase(dest);
  return findInstall(dest);
}

}  // namespace olvenk::iso::detail
