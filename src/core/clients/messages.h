// User-facing texts and audit actions of clients and builds.
#pragma once

namespace olvenk::core::clientmsg {

// Holds the sentences shown when a client or build operation is refused and the action names
// written to the audit trail; those with {} are fmt patterns.
inline constexpr const char* kClientName = "Give the client a name";
inline constexpr const char* kBuildName = "Give the build a name";
inline constexpr const char* kNoSuchClient = "That client does not exist";
inline constexpr const char* kNoSuchParent = "The parent build does not exist";
// Used when the parent has a client and it is not the build's own.
inline constexpr const char* kParentOtherClient =
    "A build can only inherit from an MSP-wide build or a build of the same client";
inline constexpr const char* kParentLoop = "That parent would make the build inherit from itself";
inline constexpr const char* kNoSuchImage = "That Windows image does not exist";
inline constexpr const char* kClientImaging = "This client has machines imaging right now. Wait for them to finish.";
// The first {} takes the number of children and the second the quoted name of one, in the order
// DeleteBuild passes them.
inline constexpr const char* kBuildHasChildren =
    "{} build(s) inherit from this one, including {}. Change their parent first.";
inline constexpr const char* kBuildImaging = "Machines are imaging with this build right now";
// The leading space matters: "Lab" cloned with a blank name becomes "Lab (copy)".
inline constexpr const char* kCopySuffix = " (copy)";
// The {} takes the quoted text as it was sent.
inline constexpr const char* kUnknownTimeZone =
    "{} is not a Windows time zone. Pick one from the list (the names tzutil /l prints).";

inline constexpr const char* kAuditCreateClient = "create client";
inline constexpr const char* kAuditUpdateClient = "update client";
inline constexpr const char* kAuditDeleteClient = "delete client";
inline constexpr const char* kAuditCloneClient = "clone client";
inline constexpr const char* kAuditCreateBuild = "create build";
inline constexpr const char* kAuditUpdateBuild = "update build";
inline constexpr const char* kAuditDeleteBuild = "delete build";

}  // namespace olvenk::core::clientmsg
