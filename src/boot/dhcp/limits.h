// Sizes, ports and defaults of the DHCP codec and responder, with their reasons.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::dhcp {

// Ports: DHCP server and client (RFC 2131), and the PXE boot-server port.
inline constexpr int kServerPort = 67;
inline constexpr int kClientPort = 68;
inline constexpr int kPXEPort = 4011;

// A received datagram is read into this many bytes: one Ethernet MTU, which every PXE
// client's request fits in (they do not fragment).
inline constexpr std::size_t kReadBuffer = 1500;
// Datagrams answered per wake-up of a listener before it yields, so that a flood cannot keep
// a stop request (or the other port's flow) waiting.
inline constexpr int kReadBatch = 32;
// Replies are padded to the 300-byte minimum BOOTP message; some PXE ROMs drop shorter ones.
inline constexpr std::size_t kMinReply = 300;
// Room reserved for an encoded reply: the 576-byte message every client must accept.
inline constexpr std::size_t kReplyReserve = 576;
// Lease time announced when the configured one is zero, in seconds.
inline constexpr std::uint32_t kDefaultLeaseSeconds = 3600;
// The longest client hardware address a lease is kept for: the chaddr field of the message.
inline constexpr std::size_t kMaxHardwareBytes = 16;
// Seconds an offered address stays reserved for the client it was offered to, waiting for its
// REQUEST (PXE ROMs send it within a few seconds); short, so that clients that only DISCOVER
// (or pick another server) do not use up the pool.
inline constexpr std::int64_t kOfferHoldSeconds = 60;
// The lease file is written in the background at most this often while leases change: a crash
// loses at most this much, and a flood of new clients costs one file write a second.
inline constexpr std::chrono::milliseconds kLeaseSaveEvery{1000};
// A machine let in for one boot on the Secure Boot path is answered for this many seconds
// without asking again: its DISCOVER, REQUEST and their resends (PXE firmware backs off 4, 8, 16
// and 32 s), never the next boot, which comes after the boot manager and Windows PE have loaded.
inline constexpr std::int64_t kAdmissionSeconds = 120;
// Machines whose admission is remembered: a bench's worth many times over; a flood of made-up
// MACs pushes out the oldest and never grows the table.
inline constexpr std::size_t kMaxAdmissions = 4096;
// Owner read-write, group read: it names the machines on the bench.
inline constexpr unsigned kLeaseFileMode = 0640;

}  // namespace olvenk::dhcp
