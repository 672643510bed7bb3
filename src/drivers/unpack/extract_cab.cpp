// The built-in cabinet reader with the external tools as fallback.
#include "drivers/unpack/extract_cab.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/strings.h"
#include "drivers/unpack/limits.h"
#include "drivers/unpack/messages.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"

namespace olvenk::unpack {
namespace fs = std::filesystem;
namespace {

// A private folder removed with everything in it when the object goes.
class PrivateFolder {
 public:
  static Result<PrivateFolder> Create() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return Fail(Error::System(msg::kTempFolder, ec.value()));
    for (int i = 0; i < kTempAttempts; ++i) {
      auto rnd = platform::RandomString(8);
      if (!rnd) return Wrapf(rnd.error(), "{}", msg::kTempFolder);
      fs::path p = tmp / ("olvenk-cab-" + HexEncode(*rnd));
      // create_directory fails on an existing name, so nobody else's folder is ever taken over.
      if (!fs::create_directory(p, ec)) {
        if (ec) return Fail(Error::System(msg::kTempFolder, ec.value()));
        continue;
      }
      PrivateFolder f(p);
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) return Fail(Error::System(msg::kTempFolder, ec.value()));
      return f;
    }
    return Fail(Error::System(msg::kTempFolder, EEXIST));
  }
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The tools in the order they are tried.
constexpr const char* kTools[] = {"expand.exe", "cabextract", "7z"};

// The argument vector of a tool that unpacks cab into the folder out.
std::vector<std::string> toolArgs(std::string_view tool, const std::string& cab, const std::string& out) {
  if (tool == "expand.exe") return {"expand.exe", cab, "-F:*", out};
  if (tool == "cabextract") return {"cabextract", "-q", "-d", out, cab};
  return {"7z", "x", "-y", "-tcab", "-o" + out, cab};
}

// An empty out folder (whatever an earlier tool left is removed first).
Status freshFolder(const fs::path& out) {
  std::error_code ec;
  fs::remove_all(out, ec);
  return platform::MkdirAll(out.string(), 0700);
}

// The first regular file below out in name order, as (relative path, full path).
std::optional<std::pair<std::string, fs::path>> firstFile(const fs::path& out) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::regular) {
      files.emplace_back(fs::relative(it->path(), out, ec).generic_string(), it->path());
    }
  }
  if (files.empty()) return std::nullopt;
  return *std::min_element(files.begin(), files.end());
}

}  // namespace

Result<cab::CabFile> ExtractFirstFromCAB(Bytes cabinet) {
  auto builtin = cab::ReadCAB(cabinet);
  // A file over the limit would only be written to disk by a tool and then refused.
  if (builtin || builtin.error().Is(cab::kFileTooLarge)) return builtin;
  auto external = ExternalCAB(cabinet);
  if (external) return external;
  return builtin;
}

Result<cab::CabFile> ExternalCAB(Bytes cabinet) {
  auto dir = PrivateFolder::Create();
  if (!dir) return Fail(dir.error());
  std::string cabPath = (dir->Path() / "catalog.cab").string();
  fs::path out = dir->Path() / "out";
  auto wrote = platform::WriteFile(
      cabPath, std::string_view(reinterpret_cast<const char*>(cabinet.data()), cabinet.size()), 0600);
  if (!wrote) return Wrapf(wrote.error(), "{}", msg::kTempFolder);

  std::vector<std::string> tried;
  bool done = false;
  for (const char* tool : kTools) {
    if (!platform::LookPath(tool)) continue;
    tried.push_back(tool);
    if (auto st = freshFolder(out); !st) return Wrapf(st.error(), "{}", msg::kTempFolder);
    platform::ProcessOptions opts;
    opts.timeout = kToolTimeout;
    auto run = platform::RunProcess(toolArgs(tool, cabPath, out.string()), opts);
    if (run && run->exitCode == 0 && !run->timedOut) {
      done = true;
      break;
    }
  }
  if (!done) return Failf(msg::kNoTool, Join(tried, ", "));

  auto first = firstFile(out);
  if (!first) return Fail(msg::kNoFiles);
  std::error_code ec;
  auto size = fs::file_size(first->second, ec);
  if (ec) return Fail(msg::kNoFiles);
  if (size > cab::kMaxFileBytes) return Failf(msg::kFileTooLarge, first->first, cab::kMaxFileBytes);
  auto data = platform::ReadFile(first->second.string());
  if (!data) return Fail(msg::kNoFiles);
  return cab::CabFile{first->first, std::move(*data)};
}

}  // namespace olvenk::unpack
