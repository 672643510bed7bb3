// The one-line answers of the management and agent API: what a request did, as a flag.
#pragma once

namespace olvenk::model {

// A record was deleted.
struct DeleteReply {
  bool Deleted = true;
  bool operator==(const DeleteReply&) const = default;
};

// Whether this browser is now signed in (after a sign-in or a sign-out).
struct SignInReply {
  bool SignedIn = false;
  bool operator==(const SignInReply&) const = default;
};

// Whether the dashboard now asks for the access password (after it was set or removed).
struct PasswordReply {
  bool Required = false;
  bool operator==(const PasswordReply&) const = default;
};

// The wipe of a disk was confirmed at the machine.
struct ConfirmReply {
  bool Confirmed = true;
  bool operator==(const ConfirmReply&) const = default;
};

// A report the agent sent was taken.
struct OKReply {
  bool OK = true;
  bool operator==(const OKReply&) const = default;
};

// A subsystem was restarted.
struct RestartReply {
  bool Restarted = true;
  bool operator==(const RestartReply&) const = default;
};

// The test notification was sent to the addresses that are set.
struct SentReply {
  bool Sent = true;
  bool operator==(const SentReply&) const = default;
};

}  // namespace olvenk::model
