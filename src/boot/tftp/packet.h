// TFTP packets (RFC 1350, options RFC 2347-2349): request parser, negotiation, server packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "boot/tftp/limits.h"

namespace olvenk::tftp {

enum Opcode : std::uint16_t {
  kRRQ = 1,
  kWRQ = 2,
  kDATA = 3,
  kACK = 4,
  kERROR = 5,
  kOACK = 6,
};

// Error codes the server sends.
enum ErrorCode : std::uint16_t {
  kErrNotDefined = 0,
  kErrFileNotFound = 1,
  kErrAccess = 2,
  kErrIllegal = 4,
};

// A read request: opcode(2) name 0 mode 0 [option 0 value 0]...
struct Request {
  std::string Name;
  std::string Mode;  // not looked at: every transfer is binary
  // Option values by lower-case name; a later pair replaces an earlier one.
  std::map<std::string, std::string> Options;
};

// Why a request is refused: the ERROR packet the client gets.
struct Refusal {
  std::uint16_t Code;
  const char* Message;
};

// Parses a request datagram. A write request is refused with code 2 "this server is
// read-only", any opcode other than RRQ/WRQ with 4 "illegal operation", and a read request
// without both a file name and a mode (each zero-terminated) with 4 "malformed request".
// Option pairs are taken while both members are present; pairs with an empty name are skipped.
std::expected<Request, Refusal> ParseRequest(Bytes data);

// The outcome of option negotiation: the block size, the blocks sent per window, and the pairs
// to acknowledge in an OACK (blksize first); no pairs means no OACK.
struct Negotiation {
  std::size_t BlockSize = kDefaultBlockSize;
  std::size_t WindowSize = 1;
  std::vector<std::pair<std::string, std::string>> Acked;
};

// blksize: a decimal value of at least 8 gives min(value, 1468) and is acknowledged; anything
// else leaves 512 unacknowledged. tsize (any value) is acknowledged with fileSize. windowsize:
// a decimal value of at least 1 gives min(value, 64) and is acknowledged; anything else leaves
// one block per window (lock-step) unacknowledged. Other options are neither acknowledged nor
// used.
Negotiation Negotiate(const Request& req, std::uint64_t fileSize);

// OACK: opcode 6, then each name and value zero-terminated.
std::string EncodeOACK(const Negotiation& n);
// ERROR: opcode 5, code, message, zero.
std::string EncodeError(std::uint16_t code, std::string_view message);
// The 4-byte DATA header (opcode 3, block) at the start of out, which must hold 4 bytes.
void PutDataHeader(std::uint8_t* out, std::uint16_t block);

// A packet from the client during a transfer.
struct ClientPacket {
  enum Kind { kAck, kError, kOther } Type = kOther;
  std::uint16_t Block = 0;  // for kAck
};
// Classifies a datagram of at least 4 bytes; shorter ones are kOther.
ClientPacket ParseClientPacket(Bytes data);

}  // namespace olvenk::tftp
