// TFTP request parsing, option negotiation and packet encoding.
#include "boot/tftp/packet.h"

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "boot/tftp/limits.h"
#include "boot/tftp/messages.h"

namespace olvenk::tftp {
namespace {

// A decimal number without sign; values past every cap saturate.
std::optional<std::size_t> decimal(std::string_view s) {
  // One past the larger cap, here 1469, so Negotiate's min still yields the cap. Clamping after
  // every digit keeps v * 10 + 9 at 14699 or less, so no digit string can overflow: "99999" runs
  // 9, 99, 999, 1469, 1469.
  constexpr std::size_t kSaturated = std::max(kMaxBlockSize, kMaxWindowSize) + 1;
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<std::size_t>(v * 10 + static_cast<std::size_t>(c - '0'), kSaturated);
  }
  return v;
}

}  // namespace

std::expected<Request, Refusal> ParseRequest(Bytes data) {
  ByteView v(data);
  auto op = v.U16be(0);
  if (op == kWRQ) return std::unexpected(Refusal{kErrAccess, msg::kReadOnly});
  if (op != kRRQ) return std::unexpected(Refusal{kErrIllegal, msg::kIllegalOperation});
  // Every zero byte ends a part; what follows the last one is a part too (maybe empty).
  std::vector<std::string_view> parts;
  std::string_view rest = *v.Str(2, data.size() - 2);
  for (;;) {
    auto zero = rest.find('\0');
    // Without a further zero byte the count is npos, and substr takes all that remains.
    parts.push_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
    return std::unexpected(Refusal{kErrIllegal, msg::kMalformed});
  }
  Request r;
  r.Name = parts[0];
  r.Mode = parts[1];
  // The bound i + 1 drops a name without a value as well as the empty part after the final zero.
  // With parts f, octet, blksize, 1024 and an empty one, i = 2 takes the pair and i = 4 stops.
  for (std::size_t i = 2; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) continue;
    // Lower-casing lets Negotiate find "BlkSize" under its lower-case key.
    r.Options[ToLower(parts[i])] = std::string(parts[i + 1]);
  }
  return r;
}

Negotiation Negotiate(const Request& req, std::uint64_t fileSize) {
  Negotiation n;
  if (auto it = req.Options.find("blksize"); it != req.Options.end()) {
    if (auto size = decimal(it->second); size && *size >= kMinBlockSize) {
      // The granted size is what gets acknowledged, not the requested one: "8192" saturates to
      // 1469 and is answered with 1468, while "4" fails the minimum and keeps 512.
      n.BlockSize = std::min(*size, kMaxBlockSize);
      n.Acked.emplace_back("blksize", std::to_string(n.BlockSize));
    }
  }
  if (req.Options.contains("tsize")) n.Acked.emplace_back("tsize", std::to_string(fileSize));
  if (auto it = req.Options.find("windowsize"); it != req.Options.end()) {
    if (auto size = decimal(it->second); size && *size >= 1) {
      n.WindowSize = std::min(*size, kMaxWindowSize);
      n.Acked.emplace_back("windowsize", std::to_string(n.WindowSize));
    }
  }
  return n;
}

std::string EncodeOACK(const Negotiation& n) {
  std::string out;
  PutU16be(out, kOACK);
  for (const auto& [name, value] : n.Acked) {
    // Each pair adds both lengths plus two zeros: blksize with 1468 takes 13 bytes after the
    // opcode.
    out.append(name).push_back('\0');
    out.append(value).push_back('\0');
  }
  return out;
}

std::string EncodeError(std::uint16_t code, std::string_view message) {
  std::string out;
  PutU16be(out, kERROR);
  PutU16be(out, code);
  out.append(message).push_back('\0');
  return out;
}

void PutDataHeader(std::uint8_t* out, std::uint16_t block) {
  out[0] = 0;
  out[1] = kDATA;
  // High byte first, as the wire needs: block 258 is written as 1, 2.
  out[2] = static_cast<std::uint8_t>(block >> 8);
  out[3] = static_cast<std::uint8_t>(block & 0xff);
}

ClientPacket ParseClientPacket(Bytes data) {
  ByteView v(data);
  // Four bytes cover the opcode and the block number, so both reads below stay inside the
  // datagram.
  if (data.size() < 4) return {};
  switch (*v.U16be(0)) {
    case kACK: return {ClientPacket::kAck, *v.U16be(2)};
    case kERROR: return {ClientPacket::kError, 0};
    default: return {};
  }
}

}  // namespace olvenk::tftp
