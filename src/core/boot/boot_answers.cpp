// The answer policy of the Secure Boot path.
#include "core/boot/boot_answers.h"

#include "boot/dhcp/secure_boot_policy.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/deployments/deployments.h"
#include "core/boot/messages.h"
#include "model/json_writer.h"

namespace olvenk::core {
namespace {

// A batch is open while Joined is below Count: with a Count of 10, a Joined of 9 still lets one
// machine in and 10 lets in none.
bool openCountedBatch(App& app) {
  return app.Batches
      ->First([](const model::Batch& b) {
        return b.Active && model::IsText(b.Mode, model::BatchMode::kCount) && b.Joined < b.Count;
      })
      .has_value();
}

// Whether the device's last deployment finished or put Windows on the disk.
bool imaged(App& app, const model::Device& d) {
  if (d.LastDeploymentID.empty()) return false;
  auto last = app.Deployments->Get(d.LastDeploymentID);
  // A deployment that cannot be read counts as not imaged, so an open batch may take the device
  // again.
  return last && (last->Status == model::DeploymentStatus::kDone || PastSetup(*last));
}

// The first match wins, so the order of these tests is the policy.
BootAnswer answerForDevice(App& app, const model::Device& d) {
  if (d.NetworkBootNext) return BootAnswer::kNextBoot;
  // An active deployment decides alone: once past setup it gives kNone here, before a pre-stage or
  // batch could pull the machine off its disk in mid-install.
  if (auto active = activeDeployment(app, d)) return PastSetup(*active) ? BootAnswer::kNone : BootAnswer::kDeployment;
  if (prestageFor(app, d)) return BootAnswer::kPrestage;
  if (!imaged(app, d) && openCountedBatch(app)) return BootAnswer::kBatch;
  return BootAnswer::kNone;
}

// With no device record there is no serial to match, so only unused pre-stages with this exact MAC
// text count.
BootAnswer answerForNewMachine(App& app, const std::string& mac) {
  if (app.Prestages->First([&](const model::Prestage& p) { return !p.Used && p.MAC == mac; }))
    return BootAnswer::kPrestage;
  if (openCountedBatch(app)) return BootAnswer::kBatch;
  if (app.Settings().AnswerNewMachines) return BootAnswer::kNewMachine;
  return BootAnswer::kNone;
}

struct Decision {
  std::optional<model::Device> device;
  BootAnswer answer = BootAnswer::kNone;
};

// The device stays empty for an unknown MAC; it is kept so that Wanted can clear its flag without
// a second lookup.
Decision decide(App& app, const std::string& mac) {
  auto device = app.Devices->First([&](const model::Device& d) { return d.MAC == mac; });
  BootAnswer a = device ? answerForDevice(app, *device) : answerForNewMachine(app, mac);
  return {std::move(device), a};
}

class AppPolicy : public dhcp::SecureBootPolicy {
 public:
  explicit AppPolicy(App& app) : app_(app) {}

  std::optional<std::string> LoaderImage() override {
    auto image = SecureBootImage(app_);
    if (!image) return std::nullopt;
    return image->ID;
  }

  // Not a pure question: a yes owed to the flag clears it. With nothing else to do, the first call
  // for a MAC returns true and the next returns false.
  bool Wanted(const std::string& mac) override {
    auto d = decide(app_, mac);
    if (d.answer == BootAnswer::kNextBoot) {
      // Only answerForDevice gives kNextBoot, so the device is set here.
      IgnoreError(SetNetworkBootNext(app_, d.device->ID, false),
                  "the boot goes on; while records cannot be saved the next boot is answered the same");
      app_.Log.Info(msg::kLogNextBootUsed, mac);
    }
    return d.answer != BootAnswer::kNone;
  }

 private:
  // Held by reference: the App must outlive the policy.
  App& app_;
};

}  // namespace

std::string_view BootAnswerKey(BootAnswer a) {
  switch (a) {
    case BootAnswer::kNextBoot: return "next";
    case BootAnswer::kDeployment: return "deployment";
    case BootAnswer::kPrestage: return "prestage";
    case BootAnswer::kBatch: return "batch";
    case BootAnswer::kNewMachine: return "new";
    case BootAnswer::kNone: break;
  }
  return "";
}

BootAnswer BootAnswerFor(App& app, const std::string& mac) { return decide(app, mac).answer; }

std::shared_ptr<dhcp::SecureBootPolicy> NewSecureBootPolicy(App& app) { return std::make_shared<AppPolicy>(app); }

// The answer is worked out even while the path is off; the first field tells whether it applies.
model::DeviceNetworkBoot NetworkBootOf(App& app, const model::Device& d) {
  return {app.Settings().SecureBootPath, d.NetworkBootNext, std::string(BootAnswerKey(answerForDevice(app, d)))};
}

model::BenchNetworkBoot BenchNetworkBootOf(App& app, const std::vector<std::string>& deviceIDs) {
  // One copy of the settings, so both switches come from the same moment.
  const auto settings = app.Settings();
  model::BenchNetworkBoot out{settings.SecureBootPath, settings.AnswerNewMachines, {}};
  if (!settings.SecureBootPath) return out;
  for (const auto& id : deviceIDs) {
    // A repeated ID is worked out once.
    if (out.Answers.contains(id)) continue;
    auto d = app.Devices->Get(id);
    if (!d) continue;
    out.Answers.emplace(id, BootAnswerKey(answerForDevice(app, *d)));
  }
  return out;
}

Result<model::Device> SetNetworkBootNext(App& app, const std::string& deviceID, bool on) {
  auto updated = app.Devices->Update(deviceID, [&](model::Device& d) -> Status {
    d.NetworkBootNext = on;
    return {};
  });
  if (!updated) return updated;
  // Published only after the update succeeded, so listeners never hear of a change that was not
  // stored.
  app.Events->Publish(model::EventKind::kDevice, deviceID);
  return updated;
}

}  // namespace olvenk::core
