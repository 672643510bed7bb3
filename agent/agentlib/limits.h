// Tunables of the agents.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::agentlib::limits {

using std::chrono::minutes;
using std::chrono::seconds;

// Downloads: attempts in all (pauses of 1, 4, ... 49 s between them ride out a server restart),
// the write block, and how often progress is reported.
inline constexpr int kDownloadAttempts = 8;
inline constexpr std::size_t kDownloadBlock = 1 << 20;
inline constexpr seconds kProgressEvery{2};
// Retry pauses double while below this.
inline constexpr seconds kRetryCap{30};
// Bytes of an API reply read in full (plans carry an answer file and scripts).
inline constexpr std::size_t kReplyMax = 16 << 20;
// The zip reader: read and inflate buffer, and the largest central directory accepted.
inline constexpr std::size_t kZipBuffer = 1 << 20;
inline constexpr std::uint64_t kZipDirectoryMax = 64 << 20;
// File names from outside are cut to this many bytes (the content store's limit).
inline constexpr std::size_t kMaxNameBytes = 120;
// Lines of tool output kept in an error message.
inline constexpr std::size_t kOutputTailLines = 10;

// WinPE agent.
inline constexpr seconds kNetworkBudget{300};
inline constexpr int kHelloAttempts = 10;
inline constexpr seconds kHelloDelay{2};
inline constexpr int kSessionAttempts = 20;
inline constexpr seconds kSessionDelay{2};
inline constexpr int kWinPEReportAttempts = 5;
inline constexpr seconds kWinPEReportDelay{1};
inline constexpr seconds kKeyWait{3};
inline constexpr seconds kWipeKeyWait{4};
inline constexpr std::int64_t kMinDiskGB = 30;
// The recovery partition (MB): Windows RE's winre.wim grows with updates; 990 MB is the size
// Microsoft's layouts leave it.
inline constexpr std::int64_t kRecoveryMB = 990;
inline constexpr seconds kPartitionSettle{2};
inline constexpr seconds kRestartPause{5};
inline constexpr std::size_t kComputerNameMax = 15;

// First-boot agent.
inline constexpr seconds kSetupPoll{15};
// Waiting for the server: the first pause between probes, doubled after each failure up to the
// longest pause, so that an outage of days costs a request every few minutes and a server that
// comes back is noticed within that time.
inline constexpr seconds kHealthEvery{3};
inline constexpr seconds kLongestPause{300};
inline constexpr int kPlanAttempts = 10;
inline constexpr seconds kPlanDelay{3};
inline constexpr int kFirstbootReportAttempts = 6;
inline constexpr seconds kFirstbootReportDelay{2};
inline constexpr int kCompleteAttempts = 10;
inline constexpr seconds kCompleteDelay{3};
inline constexpr minutes kScriptTimeout{60};
inline constexpr minutes kDefaultInstallTimeout{30};
inline constexpr seconds kDetectionRecheck{5};
// Restarts caused by applications before further requests are ignored (a loop guard).
inline constexpr int kMaxReboots = 10;
inline constexpr seconds kAppRebootDelay{10};
inline constexpr seconds kFinishDelay{20};
// Output tails kept in logs and reports (characters).
inline constexpr std::size_t kScriptLogTail = 400;
inline constexpr std::size_t kScriptReportTail = 300;
inline constexpr std::size_t kConsumerAppsTail = 300;
inline constexpr std::size_t kCommandLogTail = 200;

}  // namespace olvenk::agentlib::limits
