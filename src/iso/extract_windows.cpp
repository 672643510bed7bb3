// ExtractWindows: the built-in copy through the UDF reader, then the 7z fallback.
#include "iso/extract_windows.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "iso/detail/external.h"
#include "iso/file_sink.h"
#include "iso/file_source.h"
#include "iso/limits.h"
#include "iso/messages.h"
#include "iso/udf/udf.h"
#include "platform/files.h"

namespace olvenk::iso {
namespace {

// One file to copy. If an optional one can't be opened it is skipped; a required one ends the
// built-in extraction.
struct CopyItem {
  std::string path;  // inside the image, and below dest
  bool required;
};

// The boot files in copy order; the install image is appended as a required ninth row.
const CopyItem kBootFiles[] = {
    {"bootmgr", false},
    {"bootmgr.efi", false},
    {"boot/bcd", false},
    {"boot/boot.sdi", true},
    {"efi/microsoft/boot/bcd", false},
    {"efi/boot/bootx64.efi", false},
    {"sources/boot.wim", true},
};

Error cancelled() { return Error(msg::kCancelled, ECANCELED); }

// Sums of file sizes stop at the largest 64-bit value instead of wrapping round to a negative
// total.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// Copies the files of one extraction one after another. A single object serves them all, so that
// the progress count runs on across files, the buffer is reused and a refused direct copy isn't
// tried again. It keeps a reference to the progress callback, which must outlive it.
class Copier {
 public:
  Copier(const Progress& progress, std::stop_token stop, std::int64_t total)
      : progress_(progress), stop_(std::move(stop)), total_(total) {}

  // Streams one file into target, reporting progress after every chunk written. The kernel
  // copies the file's pieces when it can (no trip through memory); else the reader's data
  // passes through one 4 MiB buffer.
  Status Copy(const udf::File& file, const FileSource& src, const std::string& target) {
    // Checked before the sink is created, so a stop between two files leaves no new target behind.
    if (stop_.stop_requested()) return Fail(cancelled());
    auto out = FileSink::Create(target, 0666);
    if (!out) return std::unexpected(out.error());
    // Three outcomes: an error ends the copy, true means the pieces are done, and false sends the
    // whole file through copyData.
    auto direct = direct_ && !file.Pieces.empty() ? copyPieces(file, src, *out) : Result<bool>(false);
    if (!direct) return std::unexpected(direct.error());
    if (!*direct) {
      if (auto st = copyData(*file.Data, *out); !st) return st;
    }
    // The result of Close is the result of the copy, so an error that shows only on closing isn't
    // lost.
    return out->Close();
  }

 private:
  // True when the pieces were copied; false when these files cannot be copied directly
  // and nothing was written.
  Result<bool> copyPieces(const udf::File& file, const FileSource& src, FileSink& out) {
    bool first = true;
    for (const udf::Piece& piece : file.Pieces) {
      // CopyFrom may take fewer bytes than asked, so the position moves by what it reports. With 4
      // MiB chunks and full copies, a 10 MiB piece goes in steps of 4, 4 and 2 MiB.
      for (std::uint64_t done = 0; done < piece.Length;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, piece.Length - done));
        auto got = out.CopyFrom(src, piece.Offset + done, n);
        // Falling back is possible only until the first bytes of this file are copied: copyData
        // reads from the start and would write them a second time. After that, the same error is
        // final.
        if (!got && first && FileSink::CannotCopyDirectly(got.error())) {
          // Stays off for the remaining files too, so they go straight to copyData.
          direct_ = false;
          return false;
        }
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return true;  // the source ends here
        first = false;
        done += *got;
        if (auto st = advance(*got); !st) return std::unexpected(st.error());
      }
    }
    return true;
  }

  Status copyData(Reader& from, FileSink& out) {
    // Allocated on first use, so an extraction copied wholly by the kernel never needs it.
    if (!buf_) buf_ = std::make_unique<char[]>(kCopyChunk);
    for (;;) {
      auto n = from.Read(std::span<char>(buf_.get(), kCopyChunk));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      if (auto st = out.Write(std::string_view(buf_.get(), *n)); !st) return st;
      if (auto st = advance(*n); !st) return st;
    }
  }

  // Called once the bytes are written. Progress is reported before the stop check, so a cancelled
  // copy has still counted its last chunk, and a stop takes effect within one chunk.
  Status advance(std::size_t n) {
    copied_ = addSaturating(copied_, static_cast<std::int64_t>(n));
    if (progress_) progress_(copied_, total_);
    if (stop_.stop_requested()) return Fail(cancelled());
    return {};
  }

  const Progress& progress_;
  std::stop_token stop_;
  std::int64_t total_;
  std::int64_t copied_ = 0;
  bool direct_ = true;
  std::unique_ptr<char[]> buf_;
};

Result<std::string> extractBuiltin(const std::string& isoPath, const std::string& dest, const Progress& progress,
                                   std::stop_token stop) {
  auto src = FileSource::Open(isoPath);
  if (!src) return std::unexpected(src.error());
  auto image = udf::NewUDF(*src);
  if (!image) return std::unexpected(image.error());

  std::string install;
  for (const char* candidate : {"sources/install.wim", "sources/install.esd"}) {
    if (image->Lookup(candidate)) {
      install = candidate;
      break;
    }
  }
  // Decided before anything is written, so an image without an install file leaves dest untouched.
  if (install.empty()) return Fail(msg::kNoInstallImage);

  std::vector<CopyItem> items(std::begin(kBootFiles), std::end(kBootFiles));
  items.push_back({install, true});
  std::int64_t total = 0;
  for (const CopyItem& item : items) {
    // Files that aren't found add nothing to the total, as the loop below doesn't copy them
    // either.
    if (auto e = image->Lookup(item.path)) total = addSaturating(total, e->Size);
  }

  Copier copier(progress, stop, total);
  for (const CopyItem& item : items) {
    auto file = image->Open(item.path);
    if (!file) {
      if (item.required) return Wrapf(file.error(), "{}", item.path);
      continue;
    }
    std::string target = dest + "/" + item.path;
    // The "/" added after dest guarantees that rfind finds one. For "bootmgr" this creates dest
    // itself, for "sources/boot.wim" its sources folder.
    if (auto st = platform::MkdirAll(target.substr(0, target.rfind('/')), 0755); !st) {
      return std::unexpected(st.error());
    }
    // An error leaves the files copied so far in dest; nothing here removes them.
    if (auto st = copier.Copy(*file, **src, target); !st) return std::unexpected(st.error());
  }
  return install;
}

}  // namespace

Result<std::string> ExtractWindows(const std::string& isoPath, const std::string& dest, const Progress& progress,
                                   std::stop_token stop) {
  auto builtin = extractBuiltin(isoPath, dest, progress, stop);
  if (builtin) return builtin;
  // A cancelled built-in copy also arrives here as an error; without this check the cancel would
  // go on to start 7z.
  if (stop.stop_requested()) return Fail(cancelled());
  auto external = detail::ExtractExternal(isoPath, dest, stop);
  if (external) return external;
  if (stop.stop_requested()) return Fail(cancelled());
  // Reached only when both ways failed without a stop request; the message carries the built-in
  // error and wraps the external one.
  return Fail(Error::Wrap(fmt::format(msg::kBothFailed, builtin.error()), external.error()));
}

}  // namespace olvenk::iso
