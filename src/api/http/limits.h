// Tunables of the HTTP frame: time-outs, caps and buffer sizes, each with its unit and reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::http::limits {

// Time a client has to send a request's headers (and, over TLS, to finish the handshake) once
// it started: stops clients that open connections and trickle bytes.
inline constexpr std::chrono::seconds kHeaderTimeout{15};
// Time a kept-alive connection may wait for its next request before it is closed.
inline constexpr std::chrono::seconds kIdleTimeout{120};
// Grace that Shutdown gives open requests before it cuts their connections.
inline constexpr std::chrono::seconds kShutdownGrace{5};
// Interval of the ": ping" comment on an idle event stream: keeps proxies and browsers from
// timing the stream out.
inline constexpr std::chrono::seconds kEventPing{25};
// Reconnect delay an event stream announces to the browser, in milliseconds.
inline constexpr int kEventRetryMs = 3000;

// Largest request head (request line and headers), bytes; larger heads get 431.
inline constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
// Largest JSON request body, bytes (4 MiB): every API request fits easily.
inline constexpr std::uint64_t kMaxJSONBody = 4'194'304;
// Largest value of one multipart text field, bytes; the rest of the field is skipped.
inline constexpr std::size_t kMaxFormField = 65'536;
// Largest head of one multipart part (its header lines), bytes.
inline constexpr std::size_t kMaxPartHeader = 16 << 10;

// Bytes read from a connection at a time (request heads and bodies).
inline constexpr std::size_t kReadBuffer = 64 << 10;
// A handler's written body is kept in memory up to this size (bytes) so that its headers can
// still change; beyond it the reply is sent as it is written.
inline constexpr std::size_t kResponseBuffer = 64 << 10;
// Bytes of a request body left unread after the reply that are read away to keep the
// connection; with more left the connection is closed instead.
inline constexpr std::uint64_t kMaxDrain = 256 << 10;
// Time the server waits for a client to stop sending after it closed its side of a connection
// whose request body was not read: avoids a reset that would destroy the reply in flight.
inline constexpr std::chrono::milliseconds kLingerClose{1000};

// Bytes read from a file per write when the file cannot go to the socket directly (TLS or a
// paced transfer).
inline constexpr std::size_t kFileChunk = 256 << 10;
// Bytes handed to sendfile per call: large enough to saturate loopback, small enough to let
// other connections on the same thread take turns.
inline constexpr std::size_t kSendfileChunk = 4 << 20;
// Smallest and largest piece of a paced transfer, bytes; a piece is a twentieth of a second's
// worth of data between these bounds so the pace is smooth at any rate.
inline constexpr std::size_t kPacedChunkMin = 1 << 10;
inline constexpr std::size_t kPacedChunkMax = 64 << 10;
// Bytes of a file examined to guess its type when the name does not tell.
inline constexpr std::size_t kSniffBytes = 512;

// Threads that run handlers: kept at least kMinWorkers, grown up to kMaxWorkers when every one
// is busy (handlers may block on uploads or locks), idle extra threads leave after kWorkerIdle.
inline constexpr int kMinWorkers = 2;
inline constexpr int kMaxWorkers = 64;
inline constexpr std::chrono::seconds kWorkerIdle{30};
// Threads that run the network loop: 0 means one per kProcessorsPerIOThread processors, at
// least kMinIOThreads and at most kMaxIOThreads. One loop keeps up with well over 20,000 small
// replies a second; loops that each hold only a few busy connections sleep and wake for every
// request instead (on 15 processors, 4 loops answered wrk -c64 about twice as fast as 15).
inline constexpr int kIOThreads = 0;
inline constexpr int kProcessorsPerIOThread = 4;
inline constexpr int kMinIOThreads = 2;
inline constexpr int kMaxIOThreads = 16;

// Descriptors kept free for the rest of the process (record files, served files, logs, boot
// transfers): once an accepted connection's descriptor reaches the open-file limit less this
// many, the oldest idle connections are closed to make room.
inline constexpr int kDescriptorReserve = 64;
// Idle connections closed at a time when descriptors run short; a batch keeps the scan of
// every connection rare while thousands of new ones arrive.
inline constexpr int kEvictBatch = 16;
// Wait before accepting again after accept failed for lack of memory or descriptors and
// nothing could be freed.
inline constexpr std::chrono::milliseconds kAcceptRetry{100};

// Certificates with fewer days than this left are replaced when loaded.
inline constexpr int kCertRenewDays = 30;
// Certificates are made valid from this long before now (clocks of clients that run behind)...
inline constexpr std::chrono::hours kCertBackdate{1};
// ...until this many calendar years after now.
inline constexpr int kCertYears = 5;

}  // namespace olvenk::http::limits
