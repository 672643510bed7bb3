// Mounting, lookup, listing and file access of the UDF reader.
#include "iso/udf/udf.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "iso/udf/detail/descriptors.h"
#include "iso/udf/detail/extent_reader.h"
#include "iso/udf/detail/unicode.h"
#include "iso/udf/limits.h"
#include "iso/udf/messages.h"

namespace olvenk::udf {
namespace {

using detail::TagID;
using Sector = std::array<std::uint8_t, kSectorSize>;

// One sector; the part the source cannot fill (its end) stays zero.
Result<Sector> readSector(const ByteSource& src, std::uint32_t n) {
  Sector s{};
  auto got = src.ReadAt(s, std::uint64_t{n} * kSectorSize);
  if (!got) return std::unexpected(got.error());
  return s;
}

ByteView view(const Sector& s) { return ByteView(s.data(), s.size()); }

// The components of a path after lexical cleaning of "/" + path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return out;
}

std::int64_t clampSize(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

// The entry at ICB block with its whole list of extents: the extents of allocation
// descriptors it continues in are followed, at most kMaxAllocationExtents of them and none
// twice.
Result<detail::FileEntry> readEntry(const ByteSource& src, std::uint32_t partStart, std::uint32_t block) {
  auto s = readSector(src, partStart + block);
  if (!s) return std::unexpected(s.error());
  auto fe = detail::ParseFileEntry(view(*s), block);
  if (!fe) return std::unexpected(fe.error());
  std::vector<std::uint32_t> followed;
  while (fe->next) {
    detail::Extent at = *fe->next;
    if (followed.size() == kMaxAllocationExtents) {
      return Failf(msg::kTooManyExtents, fe->place.Text(), kMaxAllocationExtents);
    }
    if (std::find(followed.begin(), followed.end(), at.block) != followed.end()) {
      return Failf(msg::kExtentLoop, fe->place.Text(), at.block);
    }
    followed.push_back(at.block);
    auto more = readSector(src, partStart + at.block);
    if (!more) return std::unexpected(more.error());
    if (auto st = detail::ParseAllocationExtent(view(*more), at, *fe); !st) return std::unexpected(st.error());
  }
  return fe;
}

// A reader over a decoded entry's data, with the pieces of the source it lies in. Data in
// extents that are not recorded reads as zeros and has no piece: such a file has none.
File fileOf(const std::shared_ptr<const ByteSource>& src, std::uint32_t partStart, detail::FileEntry fe) {
  File f;
  f.Size = clampSize(fe.infoLength);
  if (fe.embedded) {
    std::string data(fe.embedded->begin(), fe.embedded->end());
    if (fe.infoLength < data.size()) data.resize(fe.infoLength);
    f.Data = std::make_unique<StringReader>(std::move(data));
    return f;
  }
  std::uint64_t left = static_cast<std::uint64_t>(f.Size);
  bool sparse = false;
  for (const detail::Extent& e : fe.extents) {
    if (left == 0) break;
    std::uint64_t n = std::min<std::uint64_t>(e.length, left);
    std::uint32_t sector = partStart + e.block;  // wraps at 32 bits, as the reader does
    if (e.recorded) f.Pieces.push_back({std::uint64_t{sector} * kSectorSize, n});
    sparse = sparse || !e.recorded;
    left -= n;
  }
  if (sparse) f.Pieces.clear();
  f.Data = std::make_unique<detail::ExtentReader>(src, partStart, std::move(fe.extents), f.Size);
  return f;
}

}  // namespace

Result<UDF> NewUDF(const ByteSource& source) {
  // An alias without an owner: the caller keeps the source alive.
  return NewUDF(std::shared_ptr<const ByteSource>(std::shared_ptr<void>(), &source));
}

Result<UDF> NewUDF(std::shared_ptr<const ByteSource> source) {
  const ByteSource& src = *source;
  auto anchor = readSector(src, kAnchorSector);
  if (!anchor) return std::unexpected(anchor.error());
  if (TagID(view(*anchor)) != detail::kTagAnchor) return Fail(msg::kNoAnchor);
  auto seq = detail::ParseAnchor(view(*anchor));
  if (!seq) return std::unexpected(seq.error());

  UDF u;
  u.blockSize_ = kSectorSize;
  bool partitionSeen = false, volumeSeen = false;
  std::uint32_t fileSetBlock = 0;
  for (std::uint32_t i = 0; i < seq->length / kSectorSize && i < kMaxVolumeDescriptors; ++i) {
    std::uint32_t sector = seq->location + i;
    auto s = readSector(src, sector);
    if (!s) return std::unexpected(s.error());
    auto tag = TagID(view(*s));
    if (tag == detail::kTagTerminating) {
      if (auto st = detail::CheckTerminating(view(*s), sector); !st) return std::unexpected(st.error());
      break;
    }
    if (tag == detail::kTagPartition) {
      auto start = detail::ParsePartitionStart(view(*s), sector);
      if (!start) return std::unexpected(start.error());
      u.partStart_ = *start;
      partitionSeen = true;
    } else if (tag == detail::kTagLogicalVolume) {
      auto lv = detail::ParseLogicalVolume(view(*s), sector);
      if (!lv) return std::unexpected(lv.error());
      if (lv->otherMaps) return Fail(msg::kMetadataPartition);
      u.blockSize_ = lv->blockSize;
      fileSetBlock = lv->fileSetBlock;
      volumeSeen = true;
    }
  }
  if (!partitionSeen || !volumeSeen) return Fail(msg::kIncomplete);
  if (u.blockSize_ != kSectorSize) return Failf(msg::kBlockSize, u.blockSize_);

  auto fsd = readSector(src, u.partStart_ + fileSetBlock);
  if (!fsd) return std::unexpected(fsd.error());
  if (TagID(view(*fsd)) != detail::kTagFileSet) return Fail(msg::kNoFileSet);
  auto root = detail::ParseFileSetRoot(view(*fsd), fileSetBlock);
  if (!root) return std::unexpected(root.error());
  u.root_ = *root;
  u.src_ = std::move(source);
  return u;
}

Status UDF::Close() {
  src_.reset();
  return {};
}

Result<File> UDF::open(const LongAD& icb) const {
  auto fe = readEntry(*src_, partStart_, icb.Block);
  if (!fe) return std::unexpected(fe.error());
  return fileOf(src_, partStart_, std::move(*fe));
}

Result<std::vector<Entry>> UDF::readDir(const LongAD& icb) const {
  auto fe = readEntry(*src_, partStart_, icb.Block);
  if (!fe) return std::unexpected(fe.error());
  // Each member's tag names the block it starts in: the entry's own for data inside it, else
  // the block of the extent the member's first byte lies in. Members come in increasing
  // offsets, so the walk over the extents only goes forward.
  std::vector<detail::Extent> extents = fe->embedded ? std::vector<detail::Extent>() : fe->extents;
  std::size_t extent = 0;
  std::uint64_t extentStart = 0;
  auto blockAt = [&](std::uint64_t off) {
    for (; extent < extents.size(); extentStart += extents[extent++].length) {
      const detail::Extent& e = extents[extent];
      if (off < extentStart + e.length) return e.block + static_cast<std::uint32_t>((off - extentStart) / kSectorSize);
    }
    return icb.Block;
  };
  File dir = fileOf(src_, partStart_, std::move(*fe));
  if (static_cast<std::uint64_t>(dir.Size) > kMaxDirectorySize) return Fail(msg::kDirTooLarge);
  // Folder data larger than the whole image can only come from extents that repeat one
  // region; reading stops at the image's size so such an image cannot make the listing
  // hold more than it has.
  LimitReader limited(*dir.Data, std::min<std::uint64_t>(static_cast<std::uint64_t>(dir.Size), src_->Size()));
  auto data = ReadAll(limited);
  if (!data) return std::unexpected(data.error());
  ByteView d(data->data(), data->size());

  std::vector<Entry> out;
  for (std::size_t off = 0; off < d.size();) {
    auto fid = detail::ParseFileIdentifier(d, off, blockAt(off), icb.Block);
    if (!fid) return std::unexpected(fid.error());
    if (!*fid) break;
    off = (*fid)->next;
    if ((*fid)->characteristics & (detail::kCharParent | detail::kCharDeleted) || (*fid)->name.size() == 0) continue;
    Entry e;
    e.Name = detail::DecodeDString((*fid)->name);
    e.Dir = (*fid)->characteristics & detail::kCharDirectory;
    e.ICB = (*fid)->icb;
    out.push_back(std::move(e));
  }
  return out;
}

Result<Entry> UDF::lookup(std::string_view path) const {
  Entry cur{"/", true, 0, root_};
  for (std::string_view name : components(path)) {
    if (!cur.Dir) return Failf(msg::kNotDir, path);
    auto members = readDir(cur.ICB);
    if (!members) return std::unexpected(members.error());
    auto it = std::find_if(members->begin(), members->end(),
                           [&](const Entry& e) { return detail::EqualFoldName(e.Name, name); });
    if (it == members->end()) return Fail(Error(msg::kNotExist, ENOENT));
    cur = std::move(*it);
  }
  return cur;
}

void UDF::fillSize(Entry& e) const {
  if (e.Dir) return;
  // The size is the entry's own field: a listing reads one sector a member, and does not
  // follow the member's continued lists of extents (opening the file does).
  auto s = readSector(*src_, partStart_ + e.ICB.Block);
  auto fe = s ? detail::ParseFileEntry(view(*s), e.ICB.Block) : Result<detail::FileEntry>(std::unexpected(s.error()));
  e.Size = fe ? clampSize(fe->infoLength) : 0;
}

Result<Entry> UDF::Lookup(std::string_view path) const {
  if (!src_) return Fail(msg::kClosed);
  auto e = lookup(path);
  if (e) fillSize(*e);
  return e;
}

Result<std::vector<Entry>> UDF::List(std::string_view path) const {
  if (!src_) return Fail(msg::kClosed);
  auto dir = lookup(path);
  if (!dir) return std::unexpected(dir.error());
  if (!dir->Dir) return Failf(msg::kNotDir, path);
  auto members = readDir(dir->ICB);
  if (!members) return std::unexpected(members.error());
  for (Entry& e : *members) fillSize(e);
  return members;
}

Result<File> UDF::Open(std::string_view path) const {
  if (!src_) return Fail(msg::kClosed);
  auto e = lookup(path);
  if (!e) return std::unexpected(e.error());
  if (e->Dir) return Failf(msg::kIsDir, path);
  return open(e->ICB);
}

}  // namespace olvenk::udf
