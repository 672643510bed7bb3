// Steps.
#include "deploy/steps.h"

#include "deploy/messages.h"

namespace olvenk::deploy {
std::vector<model::StepState> Steps(const Effective* eff) {
  std::vector<model::StepState> steps;
  // Each step starts as pending, and the order of the add calls is the order of the list.
  auto add = [&](const msg::StepText& s) { steps.push_back({s.key, s.name, msg::kPending}); };
  for (const auto* s : {&msg::kStepIdentify, &msg::kStepDisk, &msg::kStepImage, &msg::kStepDrivers,
                        &msg::kStepConfigure, &msg::kStepSetup}) {
    add(*s);
  }
  if (eff && !eff->AppIDs.empty()) add(msg::kStepApps);
  // Tweaks alone are enough for this step: a build without scripts but with one tweak on still
  // gets it.
  if (eff && (!eff->Scripts.empty() || eff->Tweaks != model::Tweaks{})) add(msg::kStepScripts);
  add(msg::kStepFinish);
  return steps;
}

}  // namespace olvenk::deploy
