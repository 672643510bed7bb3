// Choosing a boot image and locating image files.
#include "core/images/images.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "base/strings.h"
#include "content/digest.h"
#include "content/piped_copy.h"
#include "content/store.h"
#include "core/boot/agent_boot_wim.h"
#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/images/limits.h"
#include "core/boot/messages.h"
#include "core/images/messages.h"
#include "iso/detect_kind.h"
#include "iso/extract_windows.h"
#include "iso/wim_file.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "store/ids.h"

namespace olvenk::core {

// Keeps the ISO library and the Windows images made from it, as records in the app's stores and as
// files under "isos" and "images" in the content folder. An ISO comes in by upload or by a folder
// scan, and both ways end in registerISO. ImportWindowsISO then creates an image record and queues
// a job, and importWindowsImage fills that image's folder and marks the record ready. BootImage
// picks ready images alone, so one that is still importing or has failed is passed over. Each
// change of a record is announced as an event.
std::optional<model::Image> BootImage(App& app, const std::string& buildID) {
  if (!buildID.empty()) {
    if (auto b = app.Builds->Get(buildID)) {
      if (auto eff = EffectiveBuild(app, *b); eff && !eff->Build.ImageID.empty()) {
        // An image that is gone, still importing or in error does not end the search: control
        // falls through to the default image below.
        if (auto im = app.Images->Get(eff->Build.ImageID); im && im->Status == model::ImageStatus::kReady) return *im;
      }
    }
  }
  if (auto def =
          app.Images->First([](const model::Image& i) { return i.Status == model::ImageStatus::kReady && i.Default; }))
    return def;
  return app.Images->First([](const model::Image& i) { return i.Status == model::ImageStatus::kReady; });
}

Result<std::string> ImageFile(App& app, const model::Image& image, const std::string& name) {
  const std::string base = app.Boot.ContentDir + "/images/" + image.Dir;
  auto lower = content::Within(base, ToLower(name));
  if (!lower) return lower;
  auto found = platform::Stat(*lower);
  if (found) return lower;
  auto asGiven = content::Within(base, name);
  if (asGiven && platform::Stat(*asGiven)) return asGiven;
  // Both spellings missed, so the error reported is that of the lower-case path.
  return Fail(found.error());
}

}  // namespace olvenk::core

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

std::string isoDir(App& app) { return app.Boot.ContentDir + "/isos"; }

// Cuts the last extension for use as a display name: "win.11.iso" gives "win.11". A dot that
// belongs to a folder does not count, so "a.b/c" comes back whole.
std::string stem(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

}  // namespace

Result<std::string> ISOPath(App& app, const model::ISO& iso) { return content::Within(isoDir(app), iso.FileName); }

// Writes the upload to a temporary file beside its final place, renames it once it is complete and
// closed, then registers it. Until the rename, nothing under the final name can be mistaken for a
// finished ISO.
Result<model::ISO> AddISO(App& app, Reader& upload, const std::string& fileName) {
  std::string name = content::SafeName(fileName);
  if (name.size() < 4 || !ToLower(name).ends_with(".iso")) return Fail(msg::kOnlyISO);
  auto dest = content::Within(isoDir(app), name);
  if (!dest) return std::unexpected(dest.error());
  if (platform::Exists(*dest)) return Failf(msg::kISOExists, name);
  // The suffix also hides the partial file from ScanISOFolder, which looks at names ending in
  // ".iso".
  const std::string tmp = *dest + ".uploading";
  std::uint64_t copied = 0;
  {
    auto w = platform::FileWriter::Create(tmp, 0666);
    if (!w) return std::unexpected(w.error());
    // Reading and writing overlap, so the upload goes at the pace of the slower of the two. An
    // ISO over the limit is refused whole: a cut-off image would only fail at boot.
    auto done = content::PipedCopy(
        upload, [&](std::string_view piece) { return w->Write(piece); }, kISOUploadLimit, false);
    // No flush to stable storage: an upload cut by a crash stays a ".uploading" file.
    Status st = done ? w->Close() : Status(std::unexpected(done.error()));
    // Covers a failed copy, an upload over the limit and a failed close alike: the partial file is
    // removed and no record is made.
    if (!st) {
      IgnoreError(platform::Remove(tmp), "the upload already failed: its error is the one returned");
      return std::unexpected(st.error());
    }
    copied = done->size;
  }
  if (auto st = platform::Rename(tmp, *dest); !st) {
    IgnoreError(platform::Remove(tmp), "the rename already failed: its error is the one returned");
    return std::unexpected(st.error());
  }
  // If registering fails, the file stays in the folder without a record, and a later ScanISOFolder
  // can pick it up.
  return registerISO(app, name, static_cast<std::int64_t>(copied));
}

// The file must already be in "isos" under fileName, since its kind is detected by reading it
// there. AddISO and ScanISOFolder both finish here, so uploaded and hand-copied files get the same
// record.
Result<model::ISO> registerISO(App& app, const std::string& fileName, std::int64_t size) {
  model::ISO iso;
  iso.Kind = iso::DetectKind(isoDir(app) + "/" + fileName);
  iso.Name = stem(fileName);
  iso.FileName = fileName;
  iso.Size = size;
  // Windows ISOs start out hidden from the menu; other kinds start out shown.
  iso.ShowInMenu = !model::IsText(iso.Kind, model::ISOKind::kWindows);
  iso.Added = app.Now();
  if (auto st = app.ISOs->Put(iso); !st) return std::unexpected(st.error());
  app.Events->Publish(model::EventKind::kISO, iso.ID);
  app.Log.Info("ISO added: {} ({}, {} MB)", fileName, iso.Kind, size / 1048576);
  return iso;
}

// Works in two passes: the records are checked against the files, then the files against the
// records. The names gathered in the first pass keep the second from registering a file twice.
Status ScanISOFolder(App& app) {
  std::error_code ec;
  fs::directory_iterator it(isoDir(app), ec);
  // An unreadable folder ends the scan before any record is looked at, so a missing mount does not
  // empty the library.
  if (ec) return Fail(Error::System("read " + isoDir(app), ec.value()));
  std::set<std::string> known;
  for (const auto& rec : app.ISOs->All()) {
    known.insert(ToLower(rec.FileName));
    auto path = ISOPath(app, rec);
    // A record whose name does not resolve inside the folder gets an empty successful result here,
    // so the check below leaves it alone.
    auto info = path ? platform::Stat(*path) : Result<platform::FileInfo>{};
    // Deletes on "does not exist" alone. Another error, such as denied access, says nothing about
    // the file being gone, so the record stays.
    if (!info && platform::IsNotExist(info.error())) {
      IgnoreError(app.ISOs->Delete(rec.ID), "a record not deleted now is deleted by the next scan");
      app.Events->Publish(model::EventKind::kISO, rec.ID);
    }
  }
  auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code e2;
    // Names are compared in lower case, so "Win.ISO" on disk matches a record for "win.iso".
    if (it->is_directory(e2) || !ToLower(name).ends_with(".iso") || known.count(ToLower(name))) continue;
    // A name that SafeName would alter is skipped, which keeps scanned names in the same form as
    // those AddISO stores.
    if (content::SafeName(name) != name) {
      app.Log.Warn("skipping ISO with unsafe name: {}", Quote(name));
      continue;
    }
    auto mtime = it->last_write_time(e2);
    // A file changed less than ten seconds ago may still be being copied in. It is left for a
    // later scan, so that its size and kind are not read from half a file.
    if (e2 || now - mtime < std::chrono::seconds(10)) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    IgnoreError(registerISO(app, name, static_cast<std::int64_t>(size)),
                "a file not registered now is registered by the next scan");
  }
  return {};
}

Status DeleteISO(App& app, const std::string& id) {
  auto rec = app.ISOs->Get(id);
  if (!rec) return std::unexpected(rec.error());
  // A file that stays would be registered again by the next scan: the record goes only with it.
  if (auto path = ISOPath(app, *rec)) {
    // A file that is already gone counts as removed, so its record can still be deleted; any other
    // failure keeps the record.
    if (auto st = platform::Remove(*path); !st && st.error().SysErrno() != ENOENT) return st;
  }
  app.Events->Publish(model::EventKind::kISO, id);
  return app.ISOs->Delete(id);
}

// Returns as soon as the job is queued, with the image still marked as importing; the copying
// happens in importWindowsImage.
Result<model::Image> ImportWindowsISO(App& app, const std::string& isoID, const std::string& name) {
  auto rec = app.ISOs->Get(isoID);
  if (!rec) return std::unexpected(rec.error());
  model::Image im;
  // The ID is made here rather than left to the store because it also names the image's folder.
  im.ID = store::NewID();
  im.Name = name.empty() ? rec->Name : name;
  im.SourceISO = rec->FileName;
  im.Dir = im.ID;
  im.Status = model::ImageStatus::kImporting;
  im.Created = app.Now();
  // The first image becomes the default even before its import succeeds. BootImage also asks for
  // ready, so a failed default is passed over.
  im.Default = app.Images->Count() == 0;
  // The record must be stored before the job is queued, because the job finds its image by this
  // ID.
  if (auto st = app.Images->Put(im); !st) return std::unexpected(st.error());
  app.Enqueue("iso-import", "Import " + im.Name, im.ID);
  app.Events->Publish(model::EventKind::kImage, im.ID);
  return im;
}

Status importWindowsImage(App& app, const std::string& jobID, const std::string& imageID) {
  auto im = app.Images->Get(imageID);
  if (!im) return std::unexpected(im.error());
  auto fail = [&](const Error& e) -> Status {
    IgnoreError(app.Images->Update(imageID,
                                   [&](model::Image& x) -> Status {
                                     x.Status = model::ImageStatus::kError;
                                     x.Error = e.Message();
                                     return {};
                                   }),
                "the import's own error is the one returned");
    app.Events->Publish(model::EventKind::kImage, imageID);
    return Fail(e);
  };
  auto isoPath = content::Within(isoDir(app), im->SourceISO);
  if (!isoPath) return fail(isoPath.error());
  auto dest = content::Within(app.Boot.ContentDir + "/images", im->Dir);
  if (!dest) return fail(dest.error());
  if (auto st = platform::MkdirAll(*dest, 0755); !st) return fail(st.error());
  app.JobProgress(jobID, 1, "Reading " + im->SourceISO);
  // Starts at -1 so that a first report of 0 percent still differs from the last one and is sent.
  int last = -1;
  auto installFile = iso::ExtractWindows(
      *isoPath, *dest,
      [&](std::int64_t copied, std::int64_t total) {
        if (total <= 0) return;
        // Copying fills 0 to 95 percent and leaves the rest for the steps after it: 3000 of 6000
        // MB gives 47. The check above keeps a zero total out of the division.
        int percent = static_cast<int>(copied * 95 / total);
        // The callback may come far more often than the percentage changes; this holds the job to
        // one update per whole percent.
        if (percent == last) return;
        last = percent;
        app.JobProgress(jobID, percent, fmt::format("Copying files: {} of {} MB", copied / 1048576, total / 1048576));
      },
      app.Context());
  if (!installFile) {
    std::error_code ec;
    // A partly extracted tree is of no use, so the folder goes before the error is recorded.
    fs::remove_all(*dest, ec);
    return fail(installFile.error());
  }
  app.JobProgress(jobID, 97, "Reading Windows editions");
  auto info = wim::ReadFile(*dest + "/" + *installFile);
  if (!info) return fail(Error::Wrap("read editions", info.error()));
  std::error_code ec;
  auto size = fs::file_size(*dest + "/" + *installFile, ec);
  // Hashed once here so that every machine can check its copy without the server reading gigabytes
  // per plan.
  app.JobProgress(jobID, 98, msg::kCheckingInstallImage);
  auto sha = content::FileSHA256(*dest + "/" + *installFile);
  if (!sha) return fail(sha.error());
  // Without this copy the image still boots through iPXE; its first use tries again.
  std::optional<model::AgentBootWIM> agentWIM;
  if (!AgentBootWIMCarries(app).empty()) {
    app.JobProgress(jobID, 99, msg::kAddingAgentToBootWIM);
    auto written = WriteAgentBootWIM(app, *im, app.Context());
    if (written) {
      agentWIM = *written;
    } else {
      // Logged and not returned: agentWIM stays empty and the import carries on.
      app.Log.Warn(fmt::runtime(msg::kLogAgentBootWIMFailed), imageID, written.error());
    }
  }
  // The results and the ready status go in with one update, so whoever sees the image as ready
  // also sees its install file, hash and editions.
  auto updated = app.Images->Update(imageID, [&](model::Image& x) -> Status {
    x.AgentBootWIM = agentWIM;
    x.InstallFile = *installFile;
    x.InstallSHA256 = *sha;
    // When the size could not be read, the import still succeeds and the stored size is left as it
    // was.
    if (!ec) x.InstallSize = static_cast<std::int64_t>(size);
    x.Editions = info->Editions;
    x.Status = model::ImageStatus::kReady;
    x.Error.clear();
    return {};
  });
  app.Events->Publish(model::EventKind::kImage, imageID);
  app.JobProgress(jobID, 100, fmt::format("Imported {} editions", info->Editions.size()));
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// Refuses while a build names the image, then removes the folder, the record and, if needed, hands
// on the default mark.
Status DeleteImage(App& app, const std::string& id) {
  auto im = app.Images->Get(id);
  if (!im) return std::unexpected(im.error());
  // Compares each build's own ImageID. A build that inherits the image is covered through the
  // parent that names it.
  if (auto user = app.Builds->First([&](const model::Build& b) { return b.ImageID == id; })) {
    return Failf(msg::kImageInUse, Quote(user->Name));
  }
  // Guards the recursive delete below: an empty Dir would make the path the whole "images" folder,
  // and ".." would climb out of it. With such a value the record is deleted and the files are
  // left.
  if (!im->Dir.empty() && im->Dir.find_first_of("/\\.") == std::string::npos) {
    std::error_code ec;
    fs::remove_all(app.Boot.ContentDir + "/images/" + im->Dir, ec);
  }
  auto st = app.Images->Delete(id);
  if (st && im->Default) {
    // Runs after the delete so that the removed image cannot be chosen again as its own successor.
    if (auto next = app.Images->First([](const model::Image& i) { return i.Status == model::ImageStatus::kReady; })) {
      IgnoreError(app.Images->Update(next->ID,
                                     [](model::Image& x) -> Status {
                                       x.Default = true;
                                       return {};
                                     }),
                  "without a default the first ready image serves");
    }
  }
  app.Events->Publish(model::EventKind::kImage, id);
  return st;
}

}  // namespace olvenk::core
