// User-facing texts of the core's boot area.
#pragma once

namespace olvenk::core::msg {

// What keeps automatic deployments from starting (boot menu and bench), with the fix.
inline constexpr const char* kNoReadyImage = "no Windows image is ready";

inline constexpr const char* kNoReadyImageFix = "import a Windows ISO under Images and ISOs";

inline constexpr const char* kNoWimboot = "wimboot is missing";

inline constexpr const char* kNoWimbootFix = "upload it under Settings \xE2\x86\x92 Network boot";

inline constexpr const char* kNoAgents = "this build carries no Windows agents";

inline constexpr const char* kNoAgentsFix = "install an official OLVENK release, or build with the build script";

// Log line: the DHCP client port cannot be read (the cause).
inline constexpr const char* kWatchFailed =
    "dhcp: other servers' replies cannot be read: {}; other servers are noticed only through their clients' requests";

inline constexpr const char* kNoMACForSession = "OLVENK could not read this machine's network address.";

// The menu's deploy line of a machine whose Windows is installed; it boots its disk by default.
inline constexpr const char* kInstalledAssignment = "again (installed): {}";

// TFTP names of the Secure Boot path that cannot be served (the image named, or "default"; the
// image's name; the file).
inline constexpr const char* kNoSecureBootImage = "no ready Windows image {} for the Secure Boot path";

inline constexpr const char* kNoSecureBootWim = "the Windows PE of image {} that starts the agent is not ready yet";

inline constexpr const char* kNotABootFile = "{} is not a boot file of the image";

// Log line: a machine (its MAC) was answered once because a technician asked for it.
inline constexpr const char* kLogNextBootUsed = "network boot next time used by {}";

inline constexpr const char* kAgentBootWIMJob = "Add the OLVENK agent to boot.wim of {}";

inline constexpr const char* kNoWinPEAgent = "this server was built without the Windows agents";

inline constexpr const char* kAgentBootWIMPending =
    "the copy of boot.wim with the OLVENK agent for image {} is being written; network boot the machine again in a "
    "minute";

inline constexpr const char* kLogAgentBootWIMWritten = "image {}: wrote {} with the OLVENK agent ({} MB, image {})";

inline constexpr const char* kLogAgentBootWIMFailed = "image {}: the copy of boot.wim with the OLVENK agent failed: {}";

}  // namespace olvenk::core::msg
