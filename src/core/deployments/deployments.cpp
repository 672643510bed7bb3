// Deployment lifecycle operations.
#include "core/deployments/deployments.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "core/app.h"
#include "core/boot/limits.h"
#include "core/deployments/messages.h"
#include "core/lifecycle/notify.h"
#include "core/deployments/public_deployment.h"
#include "deploy/computer_name.h"
#include "deploy/steps.h"
#include "model/json.h"
#include "platform/files.h"
#include "platform/random.h"
#include "secret/box.h"
#include "store/ids.h"

namespace olvenk::core {
namespace {

// Carries a machine's deployment from check-in to its end. AgentHello recognises the device, finds
// or creates its deployment and hands out a token, and a pre-stage or batch may assign it at once;
// otherwise AssignDeployment is called later to fix client, build, name and steps. Later agent
// calls are matched to the deployment by AgentAuth through the token's hash. Changes to an
// existing deployment run inside the collection's Update, and the result is published afterwards.
// Windows PE started again after setup began gets a second token, which TakeOverRun makes the main
// one.
std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

void publish(App& app, const model::Deployment& d) {
  app.Events->Publish(model::EventKind::kDeployment, d.ID, PublicDeploymentJSON(app, d));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Parses "aa:bb:..", "aa-bb-.." or "aabb.ccdd.eeff" as six bytes, as the standard parser does.
std::optional<std::string> parseMAC(std::string_view s) {
  std::string hex;
  if (s.size() == 17) {
    // The third character settles the separator, and the check below holds the other positions to
    // it, so mixed forms are refused.
    char sep = s[2];
    if (sep != ':' && sep != '-') return std::nullopt;
    for (std::size_t i = 0; i < 17; ++i) {
      // Separators stand at positions 2, 5, 8, 11 and 14, which are those leaving 2 when divided
      // by 3.
      if (i % 3 == 2) {
        if (s[i] != sep) return std::nullopt;
      } else {
        if (!isHex(s[i])) return std::nullopt;
        hex.push_back(s[i]);
      }
    }
  } else if (s.size() == 14) {
    for (std::size_t i = 0; i < 14; ++i) {
      // Groups of four put the dots at positions 4 and 9.
      if (i % 5 == 4) {
        if (s[i] != '.') return std::nullopt;
      } else {
        if (!isHex(s[i])) return std::nullopt;
        hex.push_back(s[i]);
      }
    }
  } else {
    return std::nullopt;
  }
  // One lower-case spelling lets the rest of the code compare MAC addresses with plain equality.
  hex = ToLower(hex);
  std::string out;
  for (std::size_t i = 0; i < 12; i += 2) {
    if (i) out.push_back(':');
    out.append(hex, i, 2);
  }
  return out;
}

deploy::RandomFill kernelRandom() {
  return [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); };
}

// Digests compared in constant time.
bool sameDigest(const std::string& stored, const std::string& digest) {
  // An empty stored digest matches nothing, so clearing a token hash is enough to end that token.
  if (stored.size() != digest.size() || stored.empty()) return false;
  unsigned char acc = 0;
  // Differences are gathered over the full length instead of stopping at the first one.
  for (std::size_t i = 0; i < digest.size(); ++i) acc |= static_cast<unsigned char>(stored[i] ^ digest[i]);
  return acc == 0;
}

// The run starts again from its first step.
void restartSteps(model::Deployment& d) {
  d.Status = model::DeploymentStatus::kReady;
  d.Message = msg::kRestarted;
  d.Progress = 0;
  // Only the status is reset; the list of steps stays as the assignment made it.
  for (auto& s : d.Steps) s.Status = "pending";
}

// "disk 0, serial S4EW" or "disk 2, 256060514304 bytes".
std::string diskText(const model::ConfirmedDisk& c) {
  if (!c.Serial.empty()) return fmt::format("disk {}, serial {}", c.Index, c.Serial);
  return fmt::format("disk {}, {} bytes", c.Index, c.SizeBytes);
}

// The device's first active deployment from another network card than the one it reported last.
std::optional<model::Deployment> otherCardDeployment(App& app, const model::Device& device) {
  return app.Deployments->First([&](const model::Deployment& d) {
    // The counterpart of activeDeployment: it wants a known and different MAC, where that one
    // accepts an empty or equal one.
    return d.DeviceID == device.ID && d.Active() && !d.Hardware.MAC.empty() && d.Hardware.MAC != device.MAC;
  });
}

}  // namespace

std::string NormalizeMAC(std::string_view mac) {
  // Dashes become colons and dots vanish, so "AABB.CCDD.EEFF" turns into twelve bare digits. Those
  // get colons further down and come back as "aa:bb:cc:dd:ee:ff". Text that does not parse gives
  // an empty string, which callers treat as no address.
  std::string s = ReplaceAll(TrimSpace(mac), "-", ":");
  s = ReplaceAll(s, ".", "");
  if (auto m = parseMAC(s)) return *m;
  if (s.size() == 12) {
    std::string withColons;
    for (std::size_t i = 0; i < 12; i += 2) {
      if (i) withColons.push_back(':');
      withColons.append(s, i, 2);
    }
    if (auto m = parseMAC(withColons)) return *m;
  }
  return "";
}

std::string CleanSerial(std::string_view serial) {
  std::string_view s = TrimSpace(serial);
  std::string low = ToLower(s);
  // TouchDevice recognises machines by serial number, so a filler text shared by many boards would
  // merge them into one device. Such texts, and serials made of zeros alone, count as no serial.
  bool placeholder = low.starts_with("to be filled") || low == "default string" || low == "system serial number" ||
                     low == "none" || low == "n/a" || low == "na" || low == "123456789" ||
                     low == "chassis serial number" ||
                     (!low.empty() && low.find_first_not_of('0') == std::string::npos);
  if (placeholder) return "";
  return cut(s, 64);
}

void merge(model::Hardware& t, const model::Hardware& r) {
  auto text = [](std::string& target, const std::string& value) {
    auto v = TrimSpace(value);
    // Blank values are skipped, so a sparse report adds to what is known and never erases it.
    if (!v.empty()) target = std::string(v);
  };
  text(t.MAC, r.MAC);
  text(t.Serial, r.Serial);
  text(t.UUID, r.UUID);
  text(t.Manufacturer, r.Manufacturer);
  text(t.Model, r.Model);
  text(t.SKU, r.SKU);
  text(t.BaseBoard, r.BaseBoard);
  text(t.Firmware, r.Firmware);
  text(t.Chassis, r.Chassis);
  text(t.IP, r.IP);
  if (r.MemoryMB > 0) t.MemoryMB = r.MemoryMB;
  // The disk list is replaced as a whole, so a removed disk disappears; an empty list counts as
  // not reported.
  if (!r.Disks.empty()) t.Disks = r.Disks;
}

model::Device TouchDevice(App& app, const model::Hardware& reported, Reporter by) {
  model::Hardware report = reported;
  // Both keys are put into their stored form first, since the searches below and the record itself
  // rely on it.
  report.MAC = NormalizeMAC(report.MAC);
  report.Serial = CleanSerial(report.Serial);
  std::optional<model::Device> found;
  if (!report.Serial.empty()) {
    // The serial is tried before the MAC, so a machine using another network card is still found
    // as the same device.
    found = app.Devices->First([&](const model::Device& d) { return EqualFold(d.Serial, report.Serial); });
  }
  if (!found && !report.MAC.empty()) {
    found = app.Devices->First([&](const model::Device& d) { return d.MAC == report.MAC; });
  }
  Time now = app.Now();
  model::Device out;
  if (found) {
    auto updated = app.Devices->Update(found->ID, [&](model::Device& d) -> Status {
      // Copied inside the function, because fields may be cleared below and the report itself must
      // stay whole.
      model::Hardware from = report;
      // Once a device has a deployment, the boot menu may fill gaps in these four fields but not
      // replace known values. Its other fields, such as the MAC and IP, are still taken.
      if (by == Reporter::kBootMenu && !d.LastDeploymentID.empty()) {
        for (auto [known, menu] : {std::pair{&d.Serial, &from.Serial},
                                   {&d.UUID, &from.UUID},
                                   {&d.Manufacturer, &from.Manufacturer},
                                   {&d.Model, &from.Model}}) {
          if (!TrimSpace(*known).empty()) menu->clear();
        }
      }
      merge(d, from);
      d.LastSeen = now;
      return {};
    });
    // If the update fails, the caller goes on with the record as it was found, without the new
    // report.
    out = updated ? *updated : *found;
  } else {
    model::Device d;
    // Assigns the hardware part of the device and leaves its other fields at their defaults.
    static_cast<model::Hardware&>(d) = report;
    d.FirstSeen = now;
    d.LastSeen = now;
    IgnoreError(app.Devices->Put(d), "while records cannot be saved the device stays unrecorded (its ID empty)");
    out = std::move(d);
  }
  app.Events->Publish(model::EventKind::kDevice, out.ID);
  return out;
}

std::optional<model::Deployment> activeDeployment(App& app, const model::Device& device) {
  return app.Deployments->First([&](const model::Deployment& d) {
    // A deployment of the same device under another MAC is not continued; AgentHello then creates
    // a separate one.
    return d.DeviceID == device.ID && d.Active() && (d.Hardware.MAC.empty() || d.Hardware.MAC == device.MAC);
  });
}

bool PastSetup(const model::Deployment& d) {
  if (d.Status == model::DeploymentStatus::kFirstboot) return true;
  // Looks at the setup step and those after it. With setup still pending and nothing later begun
  // the answer is false, even if earlier steps are done. Without a setup step the search starts at
  // the end and finds nothing.
  auto setup = std::find_if(d.Steps.begin(), d.Steps.end(), [](const model::StepState& s) { return s.Key == "setup"; });
  return std::any_of(setup, d.Steps.end(), [](const model::StepState& s) { return s.Status != "pending"; });
}

Result<model::ConfirmedDisk> CheckConfirmedDisk(const model::Hardware& hw, const model::ConfirmedDisk& named) {
  if (named.Index < 0) return Fail(msg::kPickDisk);
  auto disk =
      std::find_if(hw.Disks.begin(), hw.Disks.end(), [&](const model::Disk& d) { return d.Index == named.Index; });
  if (disk == hw.Disks.end()) return Failf(msg::kDiskNotReported, named.Index);
  // The index alone is not enough, because disks can be numbered differently after a restart; the
  // confirmed disk must also fit what is reported under that index now.
  if (!named.Names(*disk)) return Failf(msg::kDiskChanged, named.Index);
  if (!disk->Usable) return Failf(msg::kDiskUnusable, named.Index, disk->Reason);
  // Built from the reported disk, so the stored confirmation holds the machine's own values and
  // not the caller's.
  return model::ConfirmedDisk{disk->Index, std::string(TrimSpace(disk->Serial)), disk->SizeBytes};
}

std::optional<model::Prestage> prestageFor(App& app, const model::Device& device) {
  return app.Prestages->First([&](const model::Prestage& p) {
    if (p.Used) return false;
    // Each key counts only when the pre-stage has it, so an empty serial on both sides is no
    // match.
    return (!p.Serial.empty() && EqualFold(p.Serial, device.Serial)) || (!p.MAC.empty() && p.MAC == device.MAC);
  });
}

Result<deploy::Effective> EffectiveBuild(App& app, const model::Build& build) {
  deploy::BuildIndex builds;
  for (auto& b : app.Builds->All()) builds.emplace(b.ID, std::move(b));
  deploy::AppIndex apps;
  for (auto& a : app.Apps->All()) apps.emplace(a.ID, std::move(a));
  // All builds and applications are handed over because a build may inherit from others; the
  // result holds the merged recipe.
  return deploy::Resolve(builds, apps, build);
}

namespace {

// A check-in without a boot token comes from the agent inside an image's copy of boot.wim, which
// is the same for every machine: it speaks for a card only when this server handed that card the
// image's boot manager and sent the image's Windows PE to the address the check-in comes from.
Status vouchedByBoot(App& app, const model::Hardware& report) {
  const std::string mac = NormalizeMAC(report.MAC);
  // A MAC that cannot be read is never vouched for; the message then quotes it as it was reported.
  if (!mac.empty() && app.SecureBoot().Vouches(mac, report.IP, app.Now())) return {};
  const std::string shown = mac.empty() ? Quote(report.MAC) : mac;
  app.Log.Warn(msg::kLogNoBootEvidence, shown, report.IP, kSecureBootEvidenceLife.count());
  return Failf(msg::kNoBootEvidence, shown, report.IP, kSecureBootEvidenceLife.count());
}

}  // namespace

// Settles who is speaking before any record is touched, so a refused check-in leaves no device or
// deployment behind. Only the token's hash is stored; the token itself goes back to the machine in
// the result and cannot be read from the records later.
Result<HelloResult> AgentHello(App& app, const std::string& bootToken, model::Hardware report) {
  if (bootToken.empty()) {
    if (auto st = vouchedByBoot(app, report); !st) return std::unexpected(st.error());
  } else {
    auto session = app.BootSessionTable().Find(bootToken, app.Now());
    if (!session) return Fail(msg::kBootSessionExpired);
    // The session knows which card it was issued to, so an agent that reports no MAC takes it from
    // there.
    if (TrimSpace(report.MAC).empty()) report.MAC = session->MAC;
    // A session speaks for the card it was issued to; not for its address, since Windows PE often
    // gets another lease than iPXE had.
    if (session->MAC.empty() || NormalizeMAC(report.MAC) != session->MAC) {
      app.Log.Warn(msg::kLogHelloOtherMAC, report.IP, session->MAC, Quote(report.MAC));
      return Fail(msg::kBootSessionExpired);
    }
  }
  model::Device device = TouchDevice(app, report);
  // The merged device record is used from here on, so values missing in this report but known from
  // earlier ones are present.
  const model::Hardware& hw = device;
  std::string token = store::NewToken();
  std::string digest = secret::HashToken(token);
  Time now = app.Now();

  std::string depID;
  std::vector<std::string> notes;
  if (auto active = activeDeployment(app, device)) {
    auto upd = app.Deployments->Update(active->ID, [&](model::Deployment& d) -> Status {
      notes.clear();
      d.Hardware = hw;
      d.Updated = now;
      // A confirmation is withdrawn when the named disk no longer fits the report. A report
      // without disks proves nothing, so it leaves the confirmation standing.
      if (d.ConfirmedDisk && !d.Hardware.Disks.empty() && !CheckConfirmedDisk(d.Hardware, *d.ConfirmedDisk)) {
        // The text is made before the reset, which removes the disk it describes.
        notes.push_back(fmt::format(msg::kLogDiskWithdrawn, diskText(*d.ConfirmedDisk)));
        d.DiskConfirmed = false;
        d.ConfirmedDisk.reset();
      }
      if (PastSetup(d)) {
        // Windows is on the disk and its first-boot agent holds the token: this Windows PE gets a
        // token of its own that takes the run over only once it acts (after the wipe question).
        d.RestartTokenHash = digest;
        notes.push_back(msg::kLogGuardedCheckIn);
        return {};
      }
      // Replacing the hash ends the token of the earlier check-in, so the last Windows PE to check
      // in is the one that may report.
      d.TokenHash = digest;
      d.RestartTokenHash.clear();
      // A run under way starts over, as this is a new Windows PE; one that is waiting or ready
      // keeps its state.
      if (d.Status == model::DeploymentStatus::kRunning) restartSteps(d);
      return {};
    });
    if (!upd) return std::unexpected(upd.error());
    depID = active->ID;
  } else {
    auto other = otherCardDeployment(app, device);
    model::Deployment d;
    d.DeviceID = device.ID;
    d.Hardware = hw;
    d.Status = model::DeploymentStatus::kWaiting;
    d.Message = msg::kWaiting;
    d.TokenHash = digest;
    d.Created = now;
    d.Updated = now;
    // Stands until AssignDeployment puts in the build's disk index.
    d.DiskIndex = -1;
    if (auto st = app.Deployments->Put(d); !st) return std::unexpected(st.error());
    depID = d.ID;
    IgnoreError(app.Devices->Update(device.ID,
                                    [&](model::Device& x) -> Status {
                                      x.LastDeploymentID = depID;
                                      return {};
                                    }),
                "the deployment names the device; the device's link back is shown only");
    // The order decides: a second card stays unassigned, then a pre-stage is tried, then a batch.
    // A pre-stage that matches but cannot be assigned does not fall through to a batch; the
    // deployment stays waiting.
    if (other) {
      // Another card's check-in with a known serial is a technician's decision: no pre-stage or
      // batch assigns it, and the dashboard shows both deployments with a warning.
      notes.push_back(fmt::format(msg::kLogSameSerial, other->Hardware.MAC));
    } else if (auto pre = prestageFor(app, device)) {
      if (AssignDeployment(app, depID, pre->ClientID, pre->BuildID, pre->ComputerName, "pre-staged")) {
        // Marked used only after the assignment succeeded, so a failed one leaves the pre-stage
        // for the next check-in.
        IgnoreError(app.Prestages->Update(pre->ID,
                                          [](model::Prestage& p) -> Status {
                                            p.Used = true;
                                            return {};
                                          }),
                    "while records cannot be saved the pre-stage stays unused and serves the next check-in");
        IgnoreError(app.Deployments->Update(depID,
                                            [&](model::Deployment& x) -> Status {
                                              // No disk is named here, so the withdrawal check of
                                              // a later check-in does not apply to this
                                              // confirmation.
                                              x.DiskConfirmed = true;
                                              if (!pre->BatchID.empty()) x.BatchID = pre->BatchID;
                                              return {};
                                            }),
                    "the assignment stands; while records cannot be saved the disk is asked for");
      }
    } else if (auto batch = app.Batches->First([](const model::Batch& b) {
                 return b.Active && model::IsText(b.Mode, model::BatchMode::kCount) && b.Joined < b.Count;
               })) {
      // The empty name makes AssignDeployment build one from the client's naming pattern.
      if (AssignDeployment(app, depID, batch->ClientID, batch->BuildID, "", "batch " + batch->Name)) {
        IgnoreError(app.Batches->Update(batch->ID,
                                        [](model::Batch& b) -> Status {
                                          ++b.Joined;
                                          // With a count of 3, the third machine raises Joined to
                                          // 3 and closes the batch.
                                          if (b.Joined >= b.Count) b.Active = false;
                                          return {};
                                        }),
                    "the assignment stands; while records cannot be saved the batch counts one machine less");
        IgnoreError(app.Deployments->Update(depID,
                                            [&](model::Deployment& x) -> Status {
                                              x.BatchID = batch->ID;
                                              return {};
                                            }),
                    "the assignment stands; the deployment is only not listed with its batch");
        app.Events->Publish(model::EventKind::kBatch, batch->ID);
      }
    }
  }
  if (auto hook = app.AutoFetchHook()) {
    // Counted before the thread starts, so a wait on the running flows cannot miss it.
    app.Flows().Add();
    // The hardware is captured as a copy and outlives this call, although hw is a reference here.
    // The App is captured by reference and must still exist when the hook ends.
    std::thread([&app, hook, hw] {
      hook(hw);
      app.Flows().Done();
    }).detach();
  }
  // Read again, because the assignment and the updates after it have changed the record since it
  // was created.
  auto d = app.Deployments->Get(depID);
  if (!d) return std::unexpected(d.error());
  publish(app, *d);
  appendLog(app, depID,
            fmt::format("Machine checked in: {}, serial {}, MAC {}", MakerAndModel(hw.Manufacturer, hw.Model),
                        hw.Serial, hw.MAC));
  if (bootToken.empty()) appendLog(app, depID, msg::kLogVouchedCheckIn);
  // Notes gathered during the update are written after the check-in line, so the log reads in
  // order.
  for (const auto& n : notes) appendLog(app, depID, n);
  return HelloResult{*d, token};
}

Result<model::Deployment> AgentAuth(App& app, const std::string& token) {
  // Short or empty tokens are turned away before anything is hashed or searched.
  if (token.size() < 20) return Fail(msg::kMissingToken);
  std::string digest = secret::HashToken(token);
  // The status is not looked at here; AgentProgress itself refuses a deployment that is no longer
  // active.
  auto d = app.Deployments->First([&](const model::Deployment& x) {
    // Both compared, so the time taken does not tell which one matched.
    bool own = sameDigest(x.TokenHash, digest);
    bool restart = sameDigest(x.RestartTokenHash, digest);
    return own || restart;
  });
  if (!d) return Fail(msg::kUnknownToken);
  return *d;
}

bool IsRestartToken(const model::Deployment& d, const std::string& token) {
  // True for the token of a Windows PE that checked in after setup began and has not yet taken
  // over the run.
  return sameDigest(d.RestartTokenHash, secret::HashToken(token));
}

Result<model::Deployment> TakeOverRun(App& app, const std::string& id) {
  bool taken = false;
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    // Set again on entry, so that the flag tells the outcome of the last run of this function.
    taken = false;
    // Nothing to take over counts as success: the deployment comes back unchanged, without a log
    // line or an event.
    if (!x.Active() || x.RestartTokenHash.empty()) return {};
    restartSteps(x);
    // Application results belong to the run that is being replaced.
    x.Apps.clear();
    // From here on the installed Windows' agent no longer authenticates, and the new Windows PE
    // reports with the token it already holds.
    x.TokenHash = x.RestartTokenHash;
    x.RestartTokenHash.clear();
    x.Updated = app.Now();
    taken = true;
    return {};
  });
  if (!d || !taken) return d;
  appendLog(app, id, msg::kLogTakenOver);
  publish(app, *d);
  return d;
}

Result<model::Deployment> AssignDeployment(App& app, const std::string& id, const std::string& clientID,
                                           const std::string& buildID, const std::string& computerName,
                                           const std::string& assignedBy) {
  auto d = app.Deployments->Get(id);
  if (!d) return std::unexpected(d.error());
  if (d->Status != model::DeploymentStatus::kWaiting && d->Status != model::DeploymentStatus::kReady)
    return Fail(msg::kPastAssignment);
  auto client = app.Clients->Get(clientID);
  if (clientID.empty() || !client) return Fail(msg::kPickClient);
  auto build = app.Builds->Get(buildID);
  if (buildID.empty() || !build) return Fail(msg::kPickBuild);
  // A build without a client can be assigned to any client.
  if (!build->ClientID.empty() && build->ClientID != client->ID) return Fail(msg::kOtherClientsBuild);
  auto eff = EffectiveBuild(app, *build);
  if (!eff) return std::unexpected(eff.error());
  // The resolved build is asked, not the stored one, because the image may be inherited from a
  // parent.
  if (eff->Build.ImageID.empty()) return Failf(msg::kNoImage, Quote(build->Name));
  auto image = app.Images->Get(eff->Build.ImageID);
  if (!image || image->Status != model::ImageStatus::kReady) return Failf(msg::kImageNotReady, Quote(build->Name));

  std::string name;
  auto random = kernelRandom();
  if (!TrimSpace(computerName).empty()) {
    // A typed name goes through the same function as a pattern, but without values to fill in.
    auto n = deploy::ComputerName(ToUpper(TrimSpace(computerName)), {}, random);
    if (!n) return std::unexpected(n.error());
    name = *n;
  } else {
    std::int64_t seq = 0;
    // A number is used up only when the pattern has a place for it.
    if (Contains(client->NamingPattern, "{#")) {
      auto taken = app.Clients->Update(client->ID, [&](model::Client& c) -> Status {
        if (c.NextSequence < 1) c.NextSequence = 1;
        // Taken and raised within one update, so two assignments do not share a number: with 7
        // stored, this one gets 7 and 8 is saved. If a later step fails the number is not given
        // back, which leaves a gap and no duplicate.
        seq = c.NextSequence;
        ++c.NextSequence;
        return {};
      });
      if (!taken) return std::unexpected(taken.error());
    }
    deploy::NameValues v;
    v.ClientCode = client->Code;
    v.Serial = d->Hardware.Serial;
    v.Model = d->Hardware.Model;
    v.MAC = d->Hardware.MAC;
    v.Chassis = d->Hardware.Chassis;
    v.Sequence = seq;
    auto n = deploy::ComputerName(client->NamingPattern, v, random);
    if (!n) return std::unexpected(n.error());
    name = *n;
  }
  auto steps = deploy::Steps(&*eff);
  Time now = app.Now();
  auto updated = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    // Re-checked inside: another flow may have moved the deployment on meanwhile.
    if (x.Status != model::DeploymentStatus::kWaiting && x.Status != model::DeploymentStatus::kReady)
      return Fail(msg::kPastAssignment);
    x.ClientID = client->ID;
    x.BuildID = build->ID;
    x.ComputerName = name;
    x.AssignedBy = assignedBy;
    // The steps follow from the resolved build, so assigning another build replaces the whole
    // list.
    x.Steps = steps;
    x.Status = model::DeploymentStatus::kReady;
    x.Message = msg::kReadyToDeploy;
    x.DiskIndex = build->DiskIndex;
    x.Updated = now;
    return {};
  });
  if (!updated) return updated;
  IgnoreError(app.Devices->Update(updated->DeviceID,
                                  [&](model::Device& dev) -> Status {
                                    dev.ClientID = client->ID;
                                    dev.ComputerName = name;
                                    return {};
                                  }),
              "the deployment holds the assignment; the device's copy is shown only");
  appendLog(app, id, fmt::format("Assigned {} / {} as {} ({})", client->Name, build->Name, name, assignedBy));
  publish(app, *updated);
  return updated;
}

Result<model::Deployment> ConfirmDisk(App& app, const std::string& id, const model::ConfirmedDisk& disk) {
  model::ConfirmedDisk named;
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    // Checked inside the update, against the disks on record at that moment and not an earlier
    // copy of them.
    auto checked = CheckConfirmedDisk(x.Hardware, disk);
    if (!checked) return std::unexpected(checked.error());
    // Kept outside as well, for the log line written after the update.
    named = *checked;
    x.DiskConfirmed = true;
    x.ConfirmedDisk = named;
    return {};
  });
  if (!d) return d;
  appendLog(app, id, fmt::format("{} ({})", msg::kLogDiskConfirmed, diskText(named)));
  publish(app, *d);
  return d;
}

Result<model::Deployment> ConfirmDiskAtMachine(App& app, const std::string& id,
                                               const std::optional<model::ConfirmedDisk>& disk) {
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    x.DiskConfirmed = true;
    // Stored as given; without a disk an earlier named one is removed, and the log line then names
    // none.
    x.ConfirmedDisk = disk;
    return {};
  });
  if (!d) return d;
  appendLog(app, id,
            disk ? fmt::format("{} ({})", msg::kLogDiskConfirmedAtMachine, diskText(*disk))
                 : std::string(msg::kLogDiskConfirmedAtMachine));
  publish(app, *d);
  return d;
}

Result<model::Deployment> CancelDeployment(App& app, const std::string& id) {
  Time now = app.Now();
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    if (!x.Active()) return Fail(msg::kAlreadyFinished);
    // The token hash is kept, so the agent can still authenticate and learns from AgentProgress
    // that the deployment is no longer active.
    x.Status = model::DeploymentStatus::kCancelled;
    x.Message = msg::kCancelled;
    x.Finished = now;
    return {};
  });
  if (!d) return d;
  appendLog(app, id, msg::kCancelled);
  publish(app, *d);
  return d;
}

Result<model::Deployment> AgentLeave(App& app, const std::string& id) {
  Time now = app.Now();
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    // Leaving is possible only before an assignment; afterwards the deployment has to be
    // cancelled.
    if (x.Status != model::DeploymentStatus::kWaiting) return Fail(msg::kNotWaiting);
    x.Status = model::DeploymentStatus::kCancelled;
    x.Message = msg::kLeftAtMachine;
    x.Finished = now;
    x.Updated = now;
    // Ends the token, so this Windows PE cannot report into the closed deployment.
    x.TokenHash.clear();
    return {};
  });
  if (!d) return d;
  appendLog(app, id, msg::kLeftAtMachine);
  publish(app, *d);
  return d;
}

Result<model::Deployment> RetryDeployment(App& app, const std::string& id) {
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    // An active run is refused unless Windows setup has begun; from then on it may be started over
    // from outside.
    if (x.Active() && !PastSetup(x)) return Fail(msg::kStillRunning);
    if (x.Active()) {
      // The installed Windows' first-boot agent must not report into the new run.
      x.TokenHash.clear();
    }
    // A Windows PE that had checked in but not taken over must check in again.
    x.RestartTokenHash.clear();
    // Without a build there is nothing to run, so the deployment goes back to waiting for an
    // assignment.
    x.Status = x.BuildID.empty() ? model::DeploymentStatus::kWaiting : model::DeploymentStatus::kReady;
    x.Message = msg::kReadyToRetry;
    x.Progress = 0;
    // The zero time marks the deployment as not finished.
    x.Finished = Time();
    for (auto& s : x.Steps) s.Status = "pending";
    x.Apps.clear();
    return {};
  });
  if (!d) return d;
  appendLog(app, id, msg::kReadyToRetry);
  publish(app, *d);
  return d;
}

Result<model::Deployment> DismissDeployment(App& app, const std::string& id) {
  Time now = app.Now();
  auto d = app.Deployments->Update(id, [&](model::Deployment& x) -> Status {
    if (x.Status != model::DeploymentStatus::kFailed) return Fail(msg::kOnlyFailedDismissed);
    // Only the time is noted; the status stays failed.
    x.Dismissed = now;
    return {};
  });
  if (!d) return d;
  publish(app, *d);
  return d;
}

Result<model::Deployment> AgentProgress(App& app, const model::Deployment& dep, const ProgressReport& r) {
  // Written before the update, so the agent's lines are kept even when its report is refused
  // below.
  for (const auto& line : r.log) appendLog(app, dep.ID, line);
  Time now = app.Now();
  bool failed = false;
  auto d = app.Deployments->Update(dep.ID, [&](model::Deployment& x) -> Status {
    if (!x.Active()) return Fail(msg::kNoLongerActive);
    x.Updated = now;
    // The start is set once, by the first report that names a step, and later reports leave it
    // alone.
    if (x.Started.IsZero() && !r.step.empty()) x.Started = now;
    // The agent names the status it has reached; only these two are its to set.
    using enum model::DeploymentStatus;
    if (auto reached = model::FromText<model::DeploymentStatus>(r.status);
        reached == kRunning || reached == kFirstboot) {
      x.Status = *reached;
    }
    if (!r.step.empty()) {
      x.StepKey = r.step;
      auto it =
          std::find_if(x.Steps.begin(), x.Steps.end(), [&](const model::StepState& s) { return s.Key == r.step; });
      // An unknown step key is remembered as the current step but changes no entry in the list.
      if (it != x.Steps.end()) {
        if (!r.state.empty()) it->Status = r.state;
        if (r.state == "running") {
          for (auto e = x.Steps.begin(); e != it; ++e) {
            // A running step implies that those before it are over, which covers reports that got
            // lost. If the third step runs while the second is pending, the second becomes done;
            // failed and skipped ones keep their status.
            if (e->Status == "pending") e->Status = "done";
          }
        }
      }
    }
    // A missing value or one outside 0 to 100 leaves the last progress in place.
    if (r.progress && *r.progress >= 0 && *r.progress <= 100) x.Progress = *r.progress;
    if (auto m = TrimSpace(r.message); !m.empty()) x.Message = cut(m, 300);
    // A failed step reported with the status "running" is one the agent carries on past (such
    // as the drivers): only the step fails. Otherwise a failure ends the deployment.
    bool stepOnly = model::IsText(r.status, kRunning);
    // A report with state "failed" and status "running" marks the step and lets the run go on; the
    // same state with an empty status ends the deployment.
    if (model::IsText(r.status, kFailed) || (r.state == "failed" && !stepOnly)) {
      x.Status = model::DeploymentStatus::kFailed;
      x.Finished = now;
      failed = true;
    }
    return {};
  });
  if (!d) return d;
  // The failing step gets a line of its own, so the log shows where the run stopped.
  if (r.state == "failed" || failed) {
    // Falls back to the last step on record when the report names none; the loop then swaps the
    // key for the step's name, or leaves the key if the list lacks it.
    std::string step = r.step.empty() ? d->StepKey : r.step;
    for (const auto& s : d->Steps) {
      if (s.Key == step) step = s.Name;
    }
    appendLog(app, dep.ID, fmt::format(fmt::runtime(msg::kLogStepFailed), step.empty() ? "The run" : step, d->Message));
  }
  publish(app, *d);
  // Sent only when the deployment itself ended, not for a step the agent carries on past.
  if (failed) notifyDeployment(app, *d);
  return d;
}

Status AgentAppResult(App& app, const model::Deployment& dep, const model::AppResult& result) {
  Time now = app.Now();
  auto d = app.Deployments->Update(dep.ID, [&](model::Deployment& x) -> Status {
    // Matched by application ID, so a second report replaces the first and a failure is not
    // counted twice on completion.
    auto it =
        std::find_if(x.Apps.begin(), x.Apps.end(), [&](const model::AppResult& a) { return a.AppID == result.AppID; });
    if (it != x.Apps.end()) {
      *it = result;
    } else {
      x.Apps.push_back(result);
    }
    x.Updated = now;
    return {};
  });
  if (!d) return std::unexpected(d.error());
  appendLog(app, dep.ID,
            fmt::format("{} {}: {} (exit {}) {}", result.Name, result.Version, result.Status, result.ExitCode,
                        result.Message));
  publish(app, *d);
  return {};
}

Result<model::Deployment> AgentComplete(App& app, const model::Deployment& dep, const CompletionReport& r) {
  Time now = app.Now();
  auto d = app.Deployments->Update(dep.ID, [&](model::Deployment& x) -> Status {
    x.Finished = now;
    x.Updated = now;
    x.WindowsBuild = cut(TrimSpace(r.windowsBuild), 60);
    x.MissingDrivers = r.missingDrivers;
    // Cut before sealing, since a shortened sealed text could not be opened. A report without a
    // key keeps the one already stored.
    if (auto key = TrimSpace(r.bitlockerKey); !key.empty()) x.BitLockerKey = app.Secrets.Seal(cut(key, 100));
    if (r.success) {
      x.Status = model::DeploymentStatus::kDone;
      x.Progress = 100;
      // Failed applications do not fail the deployment; it still ends as done, with their number
      // in the message.
      auto failedApps =
          std::count_if(x.Apps.begin(), x.Apps.end(), [](const model::AppResult& a) { return a.Status == "failed"; });
      x.Message = failedApps ? fmt::format(msg::kFinishedWithFailures, failedApps) : std::string(msg::kFinished);
      for (auto& s : x.Steps) {
        // Steps left pending or running are closed as done, while failed and skipped ones stay
        // visible.
        if (s.Status != "failed" && s.Status != "skipped") s.Status = "done";
      }
    } else {
      x.Status = model::DeploymentStatus::kFailed;
      auto m = TrimSpace(r.message);
      x.Message = cut(m.empty() ? std::string_view(msg::kMachineFailure) : m, 300);
    }
    // Both tokens end with the run, whether it succeeded or not.
    x.TokenHash.clear();
    x.RestartTokenHash.clear();
    return {};
  });
  if (!d) return d;
  appendLog(app, dep.ID, "Deployment finished: " + d->Message);
  publish(app, *d);
  notifyDeployment(app, *d);
  if (!d->DriverPackID.empty()) {
    IgnoreError(app.Drivers->Update(d->DriverPackID,
                                    [](model::DriverPack& p) -> Status {
                                      ++p.Deployed;
                                      return {};
                                    }),
                "the count is shown only");
  }
  return d;
}

void appendLog(App& app, const std::string& id, std::string_view text) {
  // The ID becomes part of a file name, so separators and dots are refused to keep the path inside
  // the log folder; such a call writes nothing.
  if (id.empty() || id.find_first_of("/\\.") != std::string::npos) return;
  std::string line = cut(TrimSpace(text), 2000);
  for (auto& c : line) {
    // One entry stays one line: "a", a line break and "b" are written as "a b".
    if (c == '\r' || c == '\n') c = ' ';
  }
  auto c = app.Now().Fields();
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}  {}\n", c.year, c.month, c.day, c.hour, c.minute,
                                c.second, line);
  const std::string path = app.Boot.DataDir + "/logs/deployments/" + id + ".log";
  IgnoreError(platform::AppendFile(path, out, 0640),
              "the deployment log is kept best effort; the records hold the state");
}

Result<std::string> DeploymentLog(App& app, const std::string& id) {
  // The same rule as in appendLog, but the caller is told that no such record exists.
  if (id.find_first_of("/\\.") != std::string::npos) return Fail(store::ErrNotFound());
  auto text = platform::ReadFile(app.Boot.DataDir + "/logs/deployments/" + id + ".log");
  if (!text) {
    // A deployment that has logged nothing yet has no file and reads as an empty log; other read
    // errors are passed on.
    if (platform::IsNotExist(text.error())) return std::string();
    return std::unexpected(text.error());
  }
  return text;
}

}  // namespace olvenk::core
