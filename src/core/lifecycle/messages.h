// User-facing texts of the core's lifecycle area.
#pragma once

namespace olvenk::core::msg {

// Keeps the texts shown to users or written to the log as compile-time constants, apart from the
// code that uses them. A text with {} is a format string: its placeholders must match the
// arguments of the code that formats it in number and order, while the other texts are used as
// they stand.
inline constexpr const char* kJobInterrupted = "Interrupted by a server restart. Start it again.";

inline constexpr const char* kImportInterrupted =
    "Import was interrupted by a server restart. Delete this image and import it again.";

// The record store's flushes: the log lines of a failure episode, the health check's message and
// the error of a stop whose last flush failed.
inline constexpr const char* kRecordsNotSaved = "records cannot be saved: {}; changes are refused until they can";

inline constexpr const char* kRecordsSavedAgain = "records are saved again";

inline constexpr const char* kStopNotSaved = "records were not saved at stop";

inline constexpr const char* kHintDHCPInUse =
    "Another DHCP or PXE server on this computer is using port 67. Stop Windows DHCP Server/WDS/dnsmasq on this "
    "host, or set Network boot to ProxyDHCP and keep the other server off this machine.";

inline constexpr const char* kHintHTTPInUse =
    "Another web server (IIS, Apache, nginx) is using this port. Stop it or change the OLVENK port in config.json.";

inline constexpr const char* kHintTFTPInUse =
    "Another TFTP server is using port 69 on this computer. Stop it, or turn off TFTP in Settings if you only boot "
    "with HTTP.";

inline constexpr const char* kHintProxyInUse =
    "Another PXE server (often WDS) is using port 4011 on this computer. Stop or remove it.";

inline constexpr const char* kHintPermission =
    "OLVENK needs administrator/root rights (or CAP_NET_BIND_SERVICE on Linux) to use ports below 1024. Run it as "
    "the installed service.";

// Stored as the message of a job that Enqueue could not place in the full queue.
inline constexpr const char* kQueueFull = "Too many jobs are waiting. Try again in a few minutes.";

// The placeholder takes the quoted job type; the result becomes the failed job's message.
inline constexpr const char* kUnknownJobType = "unknown job type {}";

// The placeholder takes the number of silent hours the scheduler applied, for example 6. The text
// is stored in the deployment and also goes out as part of its failure notification.
inline constexpr const char* kStaleDeployment =
    "No contact from the machine for {} hours. Check it at the bench, then retry.";

inline constexpr const char* kTestNotification = "OLVENK test notification. If you can read this, notifications work.";

}  // namespace olvenk::core::msg
