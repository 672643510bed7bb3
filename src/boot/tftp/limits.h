// Sizes, defaults and bounds of the TFTP server, with their reasons.
#pragma once

#include <chrono>
#include <cstddef>

namespace olvenk::tftp {

// Block size without negotiation (RFC 1350).
inline constexpr std::size_t kDefaultBlockSize = 512;
// Smallest block size accepted from the blksize option (RFC 2348).
inline constexpr std::size_t kMinBlockSize = 8;
// Largest block size granted: a DATA packet then fills one 1500-byte Ethernet frame
// (1500 - 20 IP - 8 UDP - 4 TFTP), so no transfer depends on IP fragmentation.
inline constexpr std::size_t kMaxBlockSize = 1468;
// Blocks sent before waiting for an acknowledgement (windowsize, RFC 7440): 1 without the
// option; a request above the cap gets the cap. OVMF asks 4 and atftp 8; 64 blocks of 1468 bytes
// (94 KB) already fill a client's default UDP receive buffer, so a larger window only makes a
// client drop blocks and costs a resend.
inline constexpr std::size_t kMaxWindowSize = 64;
// File bytes read at once for a transfer (rounded down to whole blocks, at least one): one read
// serves many blocks, and a transfer holds no more than this.
inline constexpr std::size_t kReadAhead = 16384;
// Requests taken per wake-up of the listener before running transfers get their turn.
inline constexpr int kReadBatch = 32;
// Requests are read into one Ethernet MTU.
inline constexpr std::size_t kRequestBuffer = 1500;
// Client packets during a transfer (ACK, ERROR) are read into this many bytes.
inline constexpr std::size_t kAckBuffer = 516;
// Wait for each acknowledgement, and sends of one packet before giving up: PXE ROMs retry
// slowly, and 6 x 3 s rides out a switch port that is still coming up.
inline constexpr std::chrono::milliseconds kDefaultTimeout{3000};
inline constexpr int kDefaultRetries = 6;
// Transfers open at once; further requests are dropped unanswered (PXE clients ask again). A
// flood of requests that are never acknowledged would otherwise hold a socket each for 18 s and
// could use up the process's file descriptors, which the web server and the record store need.
inline constexpr int kDefaultMaxTransfers = 512;
// Transfers open at once for one client address; further requests from it are dropped
// unanswered. A booting machine fetches one file at a time, and a request it repeats after a
// lost first answer adds one more for a while; without this cap a flood from one address (1,000
// requests that are never acknowledged) took every slot above for 18 s and left the real PXE
// clients unanswered.
inline constexpr int kMaxTransfersPerAddress = 8;
// Threads that run the transfers: one more is started while every one already runs a transfer,
// up to this many; beyond it transfers share them. A lock-step transfer mostly waits for its
// client, and one that shares a thread also waits for the other transfers' sends (a send to a
// near client delivers the packet in the sender's time): 20 concurrent 1 MiB transfers took
// 143 ms on 4 threads, 75 ms on 15 and 62 ms on 30 on a 15-processor machine. (The listener
// has a thread of its own.)
inline constexpr int kDefaultMaxThreads = 32;

}  // namespace olvenk::tftp
