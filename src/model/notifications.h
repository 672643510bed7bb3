// What chat services and the webhook receive when a deployment ends.
#pragma once

#include <optional>
#include <string>

#include "model/views.h"

namespace olvenk::model {

// A message to a Teams or Slack incoming webhook.
struct ChatMessage {
  std::string Text;
  bool operator==(const ChatMessage&) const = default;
};

// What the webhook receives: "deployment.<status>" with the deployment's public view, or "test"
// alone for the test notification. Receivers rely on this shape.
struct WebhookPayload {
  std::string Event;
  std::optional<PublicDeployment> Deployment;  // left out when there is none
  bool operator==(const WebhookPayload&) const = default;
};

}  // namespace olvenk::model
