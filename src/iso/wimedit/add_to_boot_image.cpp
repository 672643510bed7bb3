// AddToBootImage over wimlib: open, update one image from staged files, write a copy, rename it.
#include "iso/wimedit/add_to_boot_image.h"

#include <wimlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "iso/wimedit/limits.h"
#include "iso/wimedit/messages.h"
#include "platform/files.h"

namespace olvenk::wimedit {
namespace {

namespace fs = std::filesystem;

// Windows compares names without regard to case: a file added as Windows/System32/x must land in
// the boot.wim's "Windows\System32", whatever the letters there, never in a second folder beside it.
int initOnce() {
  // Concurrent first callers wait for call_once to finish, then read the stored code. A failed
  // initialisation is kept and returned to later callers, not tried again.
  static std::once_flag once;
  static int code = 0;
  std::call_once(once, [] { code = wimlib_global_init(WIMLIB_INIT_FLAG_DEFAULT_CASE_INSENSITIVE); });
  return code;
}

// A code without a text still gives a usable message, such as "wimlib error 5".
std::string reason(int code) {
  const char* text = wimlib_get_error_string(static_cast<wimlib_error_code>(code));
  return text ? text : "wimlib error " + std::to_string(code);
}

// The staged copies of the new files, removed with this object.
class Stage {
 public:
  // An empty dir_ means Create made no folder, so nothing is removed. The error_code overload
  // reports a failed removal in ec instead of throwing from a destructor.
  ~Stage() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A private folder beside dest, on the same volume.
  Status Create(const std::string& dest) {
    // mkdtemp overwrites the X's in place and needs a writable, null-terminated buffer, hence the
    // copy. For a bare dest such as "boot.wim" the parent is empty and the folder is made in the
    // working directory.
    std::string tmpl = (fs::path(dest).parent_path() / ".wimedit-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return Failf(msg::kStage, tmpl, Error::System("mkdtemp", errno).Message());
    dir_ = buf.data();
    return {};
  }
  // Needs a successful Create. Files are named by their number, so two with the same base name
  // cannot collide and the caller's path plays no part in the staged one.
  Result<std::string> Put(std::size_t n, std::string_view data) {
    std::string path = dir_ + "/" + std::to_string(n);
    if (auto st = platform::WriteFile(path, data, 0644); !st) return Wrapf(st.error(), "stage");
    return path;
  }

 private:
  std::string dir_;
};

// Frees the handle on every return path, including after an open that failed and left p null.
struct WIM {
  WIMStruct* p = nullptr;
  ~WIM() {
    if (p) wimlib_free(p);
  }
};

// ctx is the stop_token of the running AddToBootImage. A stop is noticed only when wimlib reports
// progress; the wimlib call then returns WIMLIB_ERR_ABORTED_BY_PROGRESS.
wimlib_progress_status onProgress(wimlib_progress_msg, wimlib_progress_info*, void* ctx) {
  auto* stop = static_cast<std::stop_token*>(ctx);
  return stop->stop_requested() ? WIMLIB_PROGRESS_STATUS_ABORT : WIMLIB_PROGRESS_STATUS_CONTINUE;
}

}  // namespace

// Indexes count from 1, and an index out of range is treated like none marked: (3, 1) gives 1, (2,
// 0) and (2, 5) give 2, (1, 0) gives 1. A count of 0 would also give 1, so the caller rules that
// out first.
int BootImageIndex(int count, int bootIndex) {
  if (bootIndex >= 1 && bootIndex <= count) return bootIndex;
  return count >= kSetupImage ? kSetupImage : 1;
}

Result<int> AddToBootImage(const std::string& source, const std::string& dest, std::span<const NewFile> files,
                           std::stop_token stop) {
  if (int code = initOnce(); code != 0) return Failf(msg::kOpen, source, reason(code));
  WIM wim;
  if (int code = wimlib_open_wim(source.c_str(), 0, &wim.p); code != 0) return Failf(msg::kOpen, source, reason(code));
  wimlib_wim_info info{};
  if (int code = wimlib_get_wim_info(wim.p, &info); code != 0) return Failf(msg::kOpen, source, reason(code));
  if (info.image_count < 1) return Failf(msg::kNoImage, source);
  const int image = BootImageIndex(static_cast<int>(info.image_count), static_cast<int>(info.boot_index));
  // wimlib keeps the pointer to stop, which as a parameter outlives wim.
  wimlib_register_progress_function(wim.p, onProgress, &stop);

  // Has to live until wimlib_write is done: adding a file records its staged path, and its data
  // may be read as late as the write.
  Stage stage;
  if (auto st = stage.Create(dest); !st) return std::unexpected(st.error());
  std::vector<std::string> staged, targets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto path = stage.Put(i, files[i].data);
    if (!path) return std::unexpected(path.error());
    staged.push_back(*path);
    targets.push_back("/" + files[i].path);
  }
  // The commands hold raw pointers into staged and targets, so they are filled only once both
  // vectors are complete; a push_back that reallocates could move the characters of short strings.
  std::vector<wimlib_update_command> cmds(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    cmds[i].op = WIMLIB_UPDATE_OP_ADD;
    cmds[i].add.fs_source_path = staged[i].data();
    cmds[i].add.wim_target_path = targets[i].data();
    cmds[i].add.config_file = nullptr;
    cmds[i].add.add_flags = 0;
  }
  if (int code = wimlib_update_image(wim.p, image, cmds.data(), cmds.size(), 0); code != 0) {
    if (code == WIMLIB_ERR_ABORTED_BY_PROGRESS) return Fail(msg::kCancelled);
    // The code does not tell which command failed, so a path is named only when there is a single
    // file; otherwise the text says, for example, "3 files".
    std::string what = files.size() == 1 ? files[0].path : std::to_string(files.size()) + " files";
    return Failf(msg::kAdd, what, image, source, reason(code));
  }

  // Every stored resource is copied as it is; only the added files are compressed.
  const std::string tmp = dest + ".tmp";
  // FSYNC puts the data on disk before the rename makes it visible as dest.
  int code = wimlib_write(wim.p, tmp.c_str(), WIMLIB_ALL_IMAGES,
                          WIMLIB_WRITE_FLAG_RETAIN_GUID | WIMLIB_WRITE_FLAG_FSYNC, kCompressThreads);
  if (code != 0) {
    IgnoreError(platform::Remove(tmp), "the write already failed: its error is the one returned");
    if (code == WIMLIB_ERR_ABORTED_BY_PROGRESS) return Fail(msg::kCancelled);
    return Failf(msg::kWrite, dest, reason(code));
  }
  if (auto st = platform::Rename(tmp, dest); !st) {
    IgnoreError(platform::Remove(tmp), "the rename already failed: its error is the one returned");
    return Wrapf(st.error(), "write {}", dest);
  }
  return image;
}

}  // namespace olvenk::wimedit
